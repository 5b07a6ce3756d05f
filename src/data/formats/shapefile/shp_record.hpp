// One .shp record at a time: the record's box from the first bytes of its
// content, its content decoded into a geometry, and the shape count the .shx
// tells. Every count is checked against the bytes before anything is
// allocated, so hostile content gives "unreadable", never a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "data/geometry/geometry.hpp"

namespace tolvane::data::shapefile {

inline constexpr int32_t kMaxShapeCount = 16'777'216;

enum class ShapeClass : uint8_t { Null, Point, MultiPoint, Polyline, Polygon, MultiPatch, Unknown };

ShapeClass shape_class(int32_t type);
// Types 11-28 carry heights or measures.
bool shape_has_zm(int32_t type);

// The record box: four 32-bit floats rounded outward, or four NaNs.
struct RecordBox {
  float xmin, ymin, xmax, ymax;
  bool is_nan() const { return xmin != xmin; }
};

struct ShapeDecode {
  enum class Status : uint8_t { Shape, Null, Unreadable };
  Status status = Status::Unreadable;
  std::optional<Geometry> geometry;
};

namespace shp_record {
RecordBox bounds(std::string_view content);
ShapeDecode geometry(std::string_view content);
}  // namespace shp_record

namespace shx {
struct Count {
  bool known = false;
  uint64_t count = 0;
};
Count record_count(const std::filesystem::path& shp);
}  // namespace shx

// Little- and big-endian fields of a byte span; callers check the length.
int32_t read_i32_le(std::string_view b, size_t at);
int32_t read_i32_be(std::string_view b, size_t at);
double read_f64_le(std::string_view b, size_t at);

inline constexpr std::string_view kCutRecordNote = "the .shp ends partway through record {}; the rest are left out";

}  // namespace tolvane::data::shapefile
