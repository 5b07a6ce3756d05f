// Writing a Parquet file front to back into a byte sink: the leading magic,
// row groups written column by column in leaf order (PLAIN values, RLE
// definition levels, Snappy pages of about 1 MiB, min/max statistics for
// numbers), then the footer and the trailing magic. Flat leaves only
// (groups of required or optional leaves, no repetition).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "data/formats/parquet/metadata.hpp"
#include "data/formats/parquet/schema.hpp"

namespace tolvane::data::parquet {

using ByteSink = std::function<std::expected<void, std::string>(std::span<const uint8_t>)>;

// One column of one row group: a definition level per row (empty for a
// required column: every row present) and the present values in row order,
// in the slot of the leaf's physical type (BOOLEAN as 0/1 in ints).
struct ColumnBatch {
  std::vector<uint8_t> defs;
  std::vector<int64_t> ints;
  std::vector<double> reals;
  std::vector<std::string> bytes;
};

class FileWriter {
 public:
  // Checks the schema (flat, known types) and writes the leading magic.
  static std::expected<FileWriter, std::string> create(std::vector<SchemaElement> schema, ByteSink sink,
                                                       std::string created_by);

  const Schema& schema() const { return schema_; }
  std::expected<void, std::string> begin_row_group();
  // The next leaf's column; fails when the schema has no more leaves.
  std::expected<void, std::string> write_column(const ColumnBatch& batch);
  std::expected<void, std::string> end_row_group();
  void add_key_value(std::string key, std::string value);
  // Footer and trailing magic.
  std::expected<void, std::string> close();

 private:
  FileWriter() = default;
  std::expected<void, std::string> emit(std::span<const uint8_t> bytes);
  FileMetaData meta_;
  Schema schema_;
  ByteSink sink_;
  uint64_t offset_ = 0;
  bool in_group_ = false;
  size_t next_leaf_ = 0;
  int64_t group_rows_ = -1;
};

}  // namespace tolvane::data::parquet
