#include "data/formats/shapefile/shp_record.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "data/formats/common/rings.hpp"

namespace tolvane::data::shapefile {
namespace {

float round_down(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

float round_up(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

constexpr RecordBox kNanBox{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};

ShapeDecode unreadable() { return ShapeDecode{ShapeDecode::Status::Unreadable, std::nullopt}; }
ShapeDecode shape(Geometry g) { return ShapeDecode{ShapeDecode::Status::Shape, std::move(g)}; }

Point point_at(std::string_view c, size_t at) { return Point{read_f64_le(c, at), read_f64_le(c, at + 8)}; }

// Clockwise (or degenerate) rings start polygons; counter-clockwise ones are holes.
bool is_outer(const Ring& r) {
  if (r.size() < 2) return true;
  double sum = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) sum += (r[i].y + r[i + 1].y) * (r[i + 1].x - r[i].x);
  return !(sum < 0);
}

}  // namespace

int32_t read_i32_le(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

int32_t read_i32_be(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

double read_f64_le(std::string_view b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

ShapeClass shape_class(int32_t type) {
  switch (type) {
    case 0: return ShapeClass::Null;
    case 1: case 11: case 21: return ShapeClass::Point;
    case 8: case 18: case 28: return ShapeClass::MultiPoint;
    case 3: case 13: case 23: return ShapeClass::Polyline;
    case 5: case 15: case 25: return ShapeClass::Polygon;
    case 31: return ShapeClass::MultiPatch;
    default: return ShapeClass::Unknown;
  }
}

bool shape_has_zm(int32_t type) {
  switch (type) {
    case 11: case 13: case 15: case 18: case 21: case 23: case 25: case 28: return true;
    default: return false;
  }
}

namespace shp_record {

RecordBox bounds(std::string_view c) {
  if (c.size() < 4) return kNanBox;
  int32_t type = read_i32_le(c, 0);
  if (type < 0 || type > 31) return kNanBox;
  double v[4];
  switch (shape_class(type)) {
    case ShapeClass::Polyline: case ShapeClass::Polygon: case ShapeClass::MultiPoint: case ShapeClass::MultiPatch:
      if (c.size() < 36) return kNanBox;
      for (size_t i = 0; i < 4; ++i) v[i] = read_f64_le(c, 4 + 8 * i);
      break;
    case ShapeClass::Point:
      if (c.size() < 20) return kNanBox;
      v[0] = v[2] = read_f64_le(c, 4);
      v[1] = v[3] = read_f64_le(c, 12);
      break;
    default: return kNanBox;
  }
  for (double d : v)
    if (!std::isfinite(d)) return kNanBox;
  return RecordBox{round_down(v[0]), round_down(v[1]), round_up(v[2]), round_up(v[3])};
}

ShapeDecode geometry(std::string_view c) {
  const size_t n = c.size();
  if (n < 4) return unreadable();
  int32_t type = read_i32_le(c, 0);
  switch (shape_class(type)) {
    case ShapeClass::Null: return ShapeDecode{ShapeDecode::Status::Null, std::nullopt};
    case ShapeClass::Point:
      if (n < 20) return unreadable();
      return shape(point_at(c, 4));
    case ShapeClass::MultiPoint: {
      if (n < 40) return unreadable();
      int32_t count = read_i32_le(c, 36);
      if (count < 0 || count > kMaxShapeCount || n < 40 + 16 * static_cast<size_t>(count)) return unreadable();
      MultiPoint mp;
      mp.points.reserve(static_cast<size_t>(count));
      for (size_t i = 0; i < static_cast<size_t>(count); ++i) mp.points.push_back(point_at(c, 40 + 16 * i));
      return shape(std::move(mp));
    }
    case ShapeClass::Polyline: case ShapeClass::Polygon: {
      if (n < 44) return unreadable();
      int32_t parts = read_i32_le(c, 36), points = read_i32_le(c, 40);
      if (parts < 0 || points < 0 || parts > kMaxShapeCount || points > kMaxShapeCount) return unreadable();
      const size_t np = static_cast<size_t>(parts), nv = static_cast<size_t>(points);
      const size_t first_point = 44 + 4 * np;
      if (n < first_point + 16 * nv) return unreadable();
      std::vector<std::vector<Point>> rings;
      rings.reserve(np);
      for (size_t i = 0; i < np; ++i) {
        int32_t start = read_i32_le(c, 44 + 4 * i);
        int32_t end = i + 1 < np ? read_i32_le(c, 44 + 4 * (i + 1)) : points;
        if (start < 0 || start > end || end > points) return unreadable();
        std::vector<Point> part;
        part.reserve(static_cast<size_t>(end - start));
        for (int32_t k = start; k < end; ++k) part.push_back(point_at(c, first_point + 16 * static_cast<size_t>(k)));
        rings.push_back(std::move(part));
      }
      if (shape_class(type) == ShapeClass::Polyline) return shape(MultiLineString{std::move(rings)});
      std::vector<geometry::FlaggedRing> flagged;
      flagged.reserve(rings.size());
      for (auto& r : rings) {
        bool outer = is_outer(r);
        flagged.push_back(geometry::FlaggedRing{std::move(r), outer});
      }
      return shape(geometry::polygons_from_rings(std::move(flagged)));
    }
    default: return unreadable();
  }
}

}  // namespace shp_record

namespace shx {
Count record_count(const std::filesystem::path& shp) {
  std::filesystem::path p = shp;
  p.replace_extension("shx");
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(p, ec);
  if (ec || size < 100) return {};
  return Count{true, (size - 100) / 8};
}
}  // namespace shx

}  // namespace tolvane::data::shapefile
