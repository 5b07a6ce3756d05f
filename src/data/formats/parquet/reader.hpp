// Reading a Parquet file in place: the footer when it opens, then one column
// chunk of one row group at a time, page by page, keeping only the rows a
// mask asks for. Flat columns only (no repetition levels). Every offset,
// size and count from the file is checked before use; errors are texts
// that the callers put after "GeoParquet: ".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/formats/flatgeobuf/reader.hpp"
#include "data/formats/parquet/encoding.hpp"
#include "data/formats/parquet/metadata.hpp"
#include "data/formats/parquet/schema.hpp"

namespace tolvane::data::parquet {

using ByteSource = fgb::ByteSource;

inline constexpr uint64_t kMaxFooter = 64ull << 20;
inline constexpr uint64_t kMaxChunk = 1ull << 30;
inline constexpr uint64_t kMaxPageBytes = 256ull << 20;
inline constexpr uint64_t kMaxPageValues = 16'777'216;

struct File {
  FileMetaData meta;
  Schema schema;
  uint64_t size = 0;
  const SchemaElement& element(const Leaf& l) const { return meta.schema[l.element]; }
};

// Reads and checks the footer: "not a Parquet file" when the magic or size
// is wrong. Every row group must describe one chunk per leaf column.
std::expected<File, std::string> read_footer(const ByteSource& src);
std::expected<File, std::string> parse_footer(std::span<const uint8_t> tail, uint64_t file_size);

// Where a column chunk's bytes lie; an error when the range is impossible.
struct ChunkRange {
  uint64_t start = 0;
  uint64_t length = 0;
};
std::expected<ChunkRange, std::string> chunk_range(const ColumnChunk& c);

// The rows of one flat column that a mask keeps (row r is kept when r is
// below the mask's length and mask[r] != 0), in row order. Reading stops at
// the column's end, so fewer rows than the mask keeps may come back.
struct ColumnRows {
  std::vector<uint8_t> present;  // one per kept row
  Values values;                 // one per kept row (a default where absent)
  size_t size() const { return present.size(); }
};
std::expected<ColumnRows, std::string> read_column(const ByteSource& src, const File& f, size_t row_group,
                                                   size_t column, std::span<const uint8_t> mask);

// A chunk statistic as a float (DOUBLE, or FLOAT widened); none when absent.
std::optional<double> stat_min(const File& f, size_t row_group, size_t column);
std::optional<double> stat_max(const File& f, size_t row_group, size_t column);

}  // namespace tolvane::data::parquet
