// The two files of a File Geodatabase table read from bytes in memory: the
// field descriptions of the table file, the row index (object id to row
// offset), and single rows. Every read is checked against the bytes; a bad
// row is only that row's loss.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.hpp"
#include "data/value.hpp"

namespace tolvane::data::filegdb {

// A byte slice with a read position.
struct Cursor {
  std::string_view bytes;
  size_t at = 0;
  size_t left() const { return bytes.size() - at; }
};

std::optional<uint64_t> read_varuint(Cursor& c);
std::optional<int64_t> read_varint(Cursor& c);
// A count no larger than 16,777,216 nor than the bytes left could hold.
std::optional<uint64_t> read_count(Cursor& c, uint64_t element_size);

enum class TableGeometry : uint8_t { None, Point, MultiPoint, Polyline, Polygon, MultiPatch, Other };

struct FieldDescription {
  std::string name, alias;
  uint8_t type = 0;
  bool nullable = false;
  uint32_t null_bit = 0;
};

struct SpatialReference {
  std::string wkt;
  double x_origin = 0, y_origin = 0, xy_scale = 1, z_origin = 0, z_scale = 1;
};

struct TableSchema {
  std::vector<FieldDescription> fields;
  uint32_t nullable_count = 0;
  TableGeometry geometry = TableGeometry::None;
  uint8_t geometry_code = 0;
  bool utf8 = false, has_z = false, has_m = false;
  std::optional<SpatialReference> spatial_reference;
};

struct RowIndexEntry {
  uint64_t object_id = 0;
  uint64_t offset = 0;
};

struct RowValue {
  Value value;
  std::optional<std::pair<size_t, size_t>> blob;  // (offset, length) in the table file
};

std::expected<TableSchema, DataError> read_fields(std::string_view table);
std::expected<std::vector<RowIndexEntry>, DataError> read_row_index(std::string_view index);
std::optional<std::vector<RowValue>> read_row(const TableSchema& schema, std::string_view table, uint64_t offset);

}  // namespace tolvane::data::filegdb
