// FlatGeobuf reading: the header, the packed Hilbert R-tree and the
// size-prefixed features, over a byte source that is read a piece at a time
// (a file through positioned reads, or bytes in memory). Every offset and
// size read from the file is checked against the file before it is used.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "geom/extent.hpp"

namespace tolvane::data::fgb {

// Bytes read by position. Errors are texts for the user.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Fills out from offset; an error when the bytes are not all there.
  virtual std::expected<void, std::string> read(uint64_t offset, std::span<uint8_t> out) const = 0;
};

std::unique_ptr<ByteSource> bytes_source(std::shared_ptr<const std::vector<uint8_t>> bytes);
std::unique_ptr<ByteSource> span_source(std::span<const uint8_t> bytes);  // the span must outlive it
std::expected<std::unique_ptr<ByteSource>, std::string> file_source(const std::string& path);

struct Column {
  std::string name;
  uint8_t type = 0;
};

struct Header {
  std::string name;
  std::vector<double> envelope;
  uint8_t geometry_type = 0;
  bool has_z = false;
  bool has_m = false;
  std::vector<Column> columns;
  uint64_t features_count = 0;
  uint16_t index_node_size = 16;
  bool has_crs = false;
  std::optional<std::string> crs_org;
  int32_t crs_code = 0;
  std::optional<std::string> crs_wkt;
  // Where the index and the features lie in the file.
  uint64_t index_start = 0;
  uint64_t index_size = 0;
  uint64_t features_start = 0;
};

inline constexpr uint64_t kMaxHeaderSize = 10485760;
inline constexpr uint64_t kNodeSize = 40;  // four doubles and an offset

// Checks the signature and header size, verifies and reads the header.
std::expected<Header, std::string> read_header(const ByteSource& src);

// The packed R-tree's levels, leaves last in the file: (first node, end node)
// per level from the leaves up. An error when the layout is impossible.
std::expected<std::vector<std::pair<uint64_t, uint64_t>>, std::string> index_levels(uint64_t items,
                                                                                   uint16_t node_size);

struct Hit {
  uint64_t index = 0;   // the feature's position in the file, from 0
  uint64_t offset = 0;  // its size prefix, from the start of the feature section
};

// The features whose index boxes meet box (edges included), in file order.
std::expected<std::vector<Hit>, std::string> search_index(const ByteSource& src, const Header& h,
                                                          const geom::Extent& box);

// One feature as read from the file: its flatbuffer bytes (no size prefix).
struct RawFeature {
  uint64_t offset = 0;  // of its size prefix, from the start of the feature section
  std::vector<uint8_t> bytes;  // the size prefix too, so the table keeps its alignment
  std::span<const uint8_t> body() const { return std::span<const uint8_t>(bytes).subspan(4); }
};

// Reads the feature whose size prefix lies at offset (from the feature section start).
std::expected<RawFeature, std::string> read_feature_at(const ByteSource& src, const Header& h, uint64_t offset);

struct Decoded {
  std::optional<Geometry> geometry;  // none: no geometry, or one that can't be read
  bool geometry_failed = false;
  std::vector<Value> values;  // one per kept column
};

// Verifies and decodes one feature's bytes; column_map gives, per header
// column, the index of the value it fills (or -1 when left out).
std::expected<Decoded, std::string> decode_feature(std::span<const uint8_t> bytes, const Header& h,
                                                   const std::vector<int>& column_map, size_t field_count);

// The Field a column becomes; none for a column left out (binary).
std::optional<FieldType> field_type_of(uint8_t column_type);
std::string_view column_type_name(uint8_t column_type);

// Point and MultiPoint: Point; lines: Polyline; polygons: Polygon; else Table.
GeometryKind kind_of(uint8_t geometry_type);

}  // namespace tolvane::data::fgb
