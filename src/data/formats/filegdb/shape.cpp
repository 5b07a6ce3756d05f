#include "data/formats/filegdb/shape.hpp"

#include <algorithm>
#include <cmath>

#include "data/formats/cityjson/footprint.hpp"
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

std::vector<std::vector<std::vector<std::array<double, 3>>>> multipatch_faces(
    const std::vector<std::vector<std::array<double, 3>>>& parts, const std::vector<uint64_t>& types, bool& capped) {
  using P3 = std::array<double, 3>;
  std::vector<std::vector<std::vector<P3>>> faces;
  capped = false;
  const size_t n_parts = std::min(parts.size(), types.size());
  for (size_t i = 0; i < n_parts && faces.size() < kMaxMultipatchFaces; ++i) {
    const auto& p = parts[i];
    const uint64_t type = types[i] & 0xF;
    const size_t room = kMaxMultipatchFaces - faces.size();
    auto triangles = [&](size_t count, auto&& corner) {
      if (count > room) capped = true;
      for (size_t k = 0; k < std::min(count, room); ++k) faces.push_back({{corner(k, 0), corner(k, 1), corner(k, 2)}});
    };
    if (type == 0) {
      if (p.size() >= 3) triangles(p.size() - 2, [&](size_t k, size_t j) { return p[k + j]; });
    } else if (type == 1) {
      if (p.size() >= 3) triangles(p.size() - 2, [&](size_t k, size_t j) { return j == 0 ? p[0] : p[k + j]; });
    } else if (type == 6) {
      triangles(p.size() / 3, [&](size_t k, size_t j) { return p[3 * k + j]; });
    } else if (type == 3 && !faces.empty()) {
      faces.back().push_back(p);
    } else {
      faces.push_back({p});
    }
  }
  return faces;
}

DecodedShape decode_shape(std::string_view blob, const SpatialReference& sr) {
  uint64_t budget = kMultipatchBudget;
  return decode_shape(blob, sr, budget);
}

DecodedShape decode_shape(std::string_view blob, const SpatialReference& sr, uint64_t& budget) {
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
      const bool has_z = base != 54 || (type32 & (1u << 31));
      auto n = read_count(c, 2);
      if (!n || !read_varuint(c)) return unreadable();
      auto p = read_count(c, 1);
      if (!p) return unreadable();
      for (int i = 0; i < 4; ++i)
        if (!read_varuint(c)) return unreadable();
      auto sizes = part_sizes(c, *p, *n);
      if (!sizes) return unreadable();
      std::vector<uint64_t> types;
      types.reserve(static_cast<size_t>(*p));
      for (uint64_t i = 0; i < *p; ++i) {
        auto t = read_varuint(c);
        if (!t) return unreadable();
        types.push_back(*t);
      }
      auto pts = read_points(c, *n, sr);
      if (!pts) return unreadable();
      std::vector<std::array<double, 3>> p3;
      p3.reserve(pts->size());
      for (const auto& q : *pts) p3.push_back({q.x, q.y, 0.0});
      if (has_z) {
        int64_t z = 0;
        double low = INFINITY, high = -INFINITY;
        for (auto& q : p3) {
          auto dz = read_varint(c);
          if (!dz || __builtin_add_overflow(z, *dz, &z)) return unreadable();
          q[2] = static_cast<double>(z) / sr.z_scale + sr.z_origin;
          if (std::isfinite(q[2])) {
            low = std::min(low, q[2]);
            high = std::max(high, q[2]);
          }
        }
        if (low <= high) out.height_range = std::pair{low, high};
      }
      out.multipatch = true;
      out.points = p3.size();
      // Parts as consecutive runs of the points; empty parts are left out, with their types.
      std::vector<std::vector<std::array<double, 3>>> parts;
      std::vector<uint64_t> part_types;
      size_t at = 0;
      for (size_t i = 0; i < sizes->size(); ++i) {
        size_t take = static_cast<size_t>(std::min<uint64_t>((*sizes)[i], p3.size() - at));
        if (take == 0) continue;
        parts.emplace_back(p3.begin() + static_cast<std::ptrdiff_t>(at), p3.begin() + static_cast<std::ptrdiff_t>(at + take));
        part_types.push_back(i < types.size() ? types[i] : 2);
        at += take;
      }
      bool capped = false;
      auto faces = multipatch_faces(parts, part_types, capped);
      std::vector<const std::vector<std::array<double, 3>>*> lists;
      for (const auto& part : parts) lists.push_back(&part);
      auto fp = footprint::from_faces(faces, capped, lists, budget);
      if (fp.polygon) {
        out.geometry = std::move(*fp.polygon);
        out.footprint = fp.how == footprint::How::NoFacesFromAbove ? FootprintStatus::NoFacesFromAbove
                        : fp.how == footprint::How::NotMerged      ? FootprintStatus::NotMerged
                                                                   : FootprintStatus::Merged;
      } else if (!p3.empty()) {
        out.footprint = FootprintStatus::NoFootprint;
      }
      return out;
    }
    default: return unreadable();
  }
}

}  // namespace tolvane::data::filegdb
