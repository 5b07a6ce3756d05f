// Parquet file metadata and page headers as this program reads and writes
// them: the footer's schema, row groups and column chunks, key-value pairs,
// statistics, and the headers in front of each page.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane::data::parquet {

enum class Physical : int32_t {
  Boolean = 0,
  Int32 = 1,
  Int64 = 2,
  Int96 = 3,
  Float = 4,
  Double = 5,
  ByteArray = 6,
  FixedLenByteArray = 7,
};

enum class Repetition : int32_t { Required = 0, Optional = 1, Repeated = 2 };

// Converted-type numbers of the format.
namespace converted {
inline constexpr int32_t kUtf8 = 0, kMap = 1, kMapKeyValue = 2, kList = 3, kEnum = 4, kDecimal = 5, kDate = 6,
                         kTimeMillis = 7, kTimeMicros = 8, kTimestampMillis = 9, kTimestampMicros = 10, kJson = 19,
                         kBson = 20;
}

// The logical annotation: which member of the union is set (its field id),
// with the parts this program uses.
struct LogicalType {
  enum Kind : int16_t {
    None = 0,
    String = 1,
    Map = 2,
    List = 3,
    Enum = 4,
    Decimal = 5,
    Date = 6,
    Time = 7,
    Timestamp = 8,
    Integer = 10,
    Unknown = 11,
    Json = 12,
    Bson = 13,
    Uuid = 14,
    Float16 = 15,
    Variant = 16,
    Geometry = 17,
    Geography = 18,
  };
  int16_t kind = None;
  int32_t scale = 0;      // Decimal
  int32_t precision = 0;  // Decimal
  int16_t unit = 0;       // Time, Timestamp: 1 millis, 2 micros, 3 nanos
};

struct SchemaElement {
  std::optional<Physical> type;
  int32_t type_length = 0;
  std::optional<Repetition> repetition;
  std::string name;
  int32_t num_children = 0;
  std::optional<int32_t> converted_type;
  int32_t scale = 0;
  int32_t precision = 0;
  std::optional<LogicalType> logical;
};

struct KeyValue {
  std::string key;
  std::optional<std::string> value;
};

struct Statistics {
  std::optional<std::string> max;  // the older fields
  std::optional<std::string> min;
  std::optional<int64_t> null_count;
  std::optional<std::string> max_value;
  std::optional<std::string> min_value;
};

enum class Codec : int32_t {
  Uncompressed = 0,
  Snappy = 1,
  Gzip = 2,
  Lzo = 3,
  Brotli = 4,
  Lz4 = 5,
  Zstd = 6,
  Lz4Raw = 7,
};

enum Encoding : int32_t {
  kPlain = 0,
  kPlainDictionary = 2,
  kRle = 3,
  kBitPacked = 4,
  kDeltaBinaryPacked = 5,
  kDeltaLengthByteArray = 6,
  kDeltaByteArray = 7,
  kRleDictionary = 8,
  kByteStreamSplit = 9,
};

struct ColumnMeta {
  Physical type = Physical::Boolean;
  std::vector<int32_t> encodings;
  std::vector<std::string> path;
  Codec codec = Codec::Uncompressed;
  int64_t num_values = 0;
  int64_t total_uncompressed_size = 0;
  int64_t total_compressed_size = 0;
  int64_t data_page_offset = 0;
  std::optional<int64_t> dictionary_page_offset;
  std::optional<Statistics> statistics;
};

struct ColumnChunk {
  std::optional<std::string> file_path;
  int64_t file_offset = 0;
  std::optional<ColumnMeta> meta;
};

struct RowGroup {
  std::vector<ColumnChunk> columns;
  int64_t total_byte_size = 0;
  int64_t num_rows = 0;
};

struct FileMetaData {
  int32_t version = 1;
  std::vector<SchemaElement> schema;
  int64_t num_rows = 0;
  std::vector<RowGroup> row_groups;
  std::vector<KeyValue> key_value;
  std::optional<std::string> created_by;
  bool type_defined_order = false;  // column orders are given (min_value/max_value usable)
};

enum class PageType : int32_t { Data = 0, Index = 1, Dictionary = 2, DataV2 = 3 };

struct PageHeader {
  PageType type = PageType::Data;
  int32_t uncompressed_size = 0;
  int32_t compressed_size = 0;
  // Data page (v1 and v2) and dictionary page.
  int32_t num_values = 0;
  int32_t encoding = kPlain;
  int32_t def_encoding = kRle;
  int32_t rep_encoding = kRle;
  // Data page v2 only.
  int32_t num_nulls = 0;
  int32_t num_rows = 0;
  int32_t def_length = 0;
  int32_t rep_length = 0;
  bool is_compressed = true;
  bool has_body = false;  // the header of its kind was present
};

// Decodes the footer's metadata; the text says what is wrong.
std::expected<FileMetaData, std::string> decode_file_metadata(std::span<const uint8_t> bytes);
// Decodes a page header at the start of bytes, giving its length in `used`.
std::expected<PageHeader, std::string> decode_page_header(std::span<const uint8_t> bytes, size_t& used);

std::vector<uint8_t> encode_file_metadata(const FileMetaData& m);
std::vector<uint8_t> encode_page_header(const PageHeader& h, const std::optional<Statistics>& stats);

}  // namespace tolvane::data::parquet
