#include "data/formats/filegdb/shape.hpp"

#include <cmath>

#include "data/formats/common/rings.hpp"

namespace tolvane::data::filegdb {
namespace {

DecodedShape unreadable() {
  DecodedShape d;
  d.unreadable = true;
  return d;
}

std::optional<std::vector<Point>> read_points(Cursor& c, uint64_t n, const SpatialReference& sr) {
  std::vector<Point> pts;
  pts.reserve(static_cast<size_t>(n));
  int64_t x = 0, y = 0;
  for (uint64_t i = 0; i < n; ++i) {
    auto dx = read_varint(c);
    auto dy = dx ? read_varint(c) : std::nullopt;
    if (!dy) return std::nullopt;
    if (__builtin_add_overflow(x, *dx, &x) || __builtin_add_overflow(y, *dy, &y)) return std::nullopt;
    pts.push_back(Point{static_cast<double>(x) / sr.xy_scale + sr.x_origin, static_cast<double>(y) / sr.xy_scale + sr.y_origin});
  }
  return pts;
}

// Point counts of the parts: p - 1 stored, the last takes the rest.
std::optional<std::vector<uint64_t>> part_sizes(Cursor& c, uint64_t p, uint64_t n) {
  std::vector<uint64_t> sizes;
  if (p == 0) return sizes;
  uint64_t sum = 0;
  for (uint64_t i = 0; i + 1 < p; ++i) {
    auto s = read_count(c, 1);
    if (!s || __builtin_add_overflow(sum, *s, &sum) || sum > n) return std::nullopt;
    sizes.push_back(*s);
  }
  sizes.push_back(n - sum);
  return sizes;
}

std::vector<std::vector<Point>> split(std::vector<Point>& pts, const std::vector<uint64_t>& sizes) {
  std::vector<std::vector<Point>> parts;
  size_t at = 0;
  for (uint64_t s : sizes) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(s, pts.size() - at));
    if (take == 0) continue;
    parts.emplace_back(pts.begin() + static_cast<std::ptrdiff_t>(at), pts.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
  }
  return parts;
}

double doubled_area(const std::vector<Point>& r) {
  if (r.empty()) return 0;
  double sum = 0;
  const Point o = r[0];
  for (size_t i = 0; i < r.size(); ++i) {
    const Point& a = r[i];
    const Point& b = r[(i + 1) % r.size()];
    sum += (a.x - o.x) * (b.y - o.y) - (b.x - o.x) * (a.y - o.y);
  }
  return sum;
}

}  // namespace

DecodedShape decode_shape(std::string_view blob, const SpatialReference& sr) {
  if (blob.empty()) return unreadable();
  Cursor c{blob, 0};
  auto raw = read_varuint(c);
  if (!raw) return unreadable();
  const auto type32 = static_cast<uint32_t>(*raw);
  const uint32_t base = type32 & 0xFF;
  const bool curves_flag = type32 & (1u << 29);
  DecodedShape out;
  switch (base) {
    case 0: return out;
    case 1: case 9: case 11: case 21: case 52: {
      auto x = read_varuint(c);
      auto y = x ? read_varuint(c) : std::nullopt;
      if (!y) return unreadable();
      if (*x == 0 || *y == 0) return out;
      out.geometry = Point{static_cast<double>(*x - 1) / sr.xy_scale + sr.x_origin,
                           static_cast<double>(*y - 1) / sr.xy_scale + sr.y_origin};
      return out;
    }
    case 8: case 18: case 20: case 28: case 53: {
      auto n = read_count(c, 2);
      if (!n) return unreadable();
      for (int i = 0; i < 4; ++i)
        if (!read_varuint(c)) return unreadable();
      auto pts = read_points(c, *n, sr);
      if (!pts) return unreadable();
      if (!pts->empty()) out.geometry = MultiPoint{std::move(*pts)};
      return out;
    }
    case 3: case 10: case 13: case 23: case 50: case 5: case 15: case 19: case 25: case 51: {
      auto n = read_count(c, 2);
      auto p = n ? read_count(c, 1) : std::nullopt;
      if (!p) return unreadable();
      if ((base == 50 || base == 51) && curves_flag) {
        auto cc = read_count(c, 1);
        if (!cc) return unreadable();
        out.curves = *cc;
      }
      for (int i = 0; i < 4; ++i)
        if (!read_varuint(c)) return unreadable();
      auto sizes = part_sizes(c, *p, *n);
      if (!sizes) return unreadable();
      auto pts = read_points(c, *n, sr);
      if (!pts) return unreadable();
      auto parts = split(*pts, *sizes);
      const bool polygon = base == 5 || base == 15 || base == 19 || base == 25 || base == 51;
      if (!polygon) {
        if (!parts.empty()) out.geometry = MultiLineString{std::move(parts)};
        return out;
      }
      std::vector<geometry::FlaggedRing> rings;
      for (auto& r : parts) {
        double a = doubled_area(r);
        if (a == 0 || !std::isfinite(a)) continue;
        bool outer = a < 0;
        rings.push_back(geometry::FlaggedRing{std::move(r), outer});
      }
      if (!rings.empty()) out.geometry = geometry::polygons_from_rings(std::move(rings));
      return out;
    }
    case 31: case 32: case 54: {
      // Footprints of 3D multipatches aren't built here.
      out.multipatch = true;
      out.unreadable = true;
      return out;
    }
    default: return unreadable();
  }
}

}  // namespace tolvane::data::filegdb
