#include "data/crs/reproject.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "data/text.hpp"

namespace tolvane::data::crs {
namespace {

// The 17-samples-per-edge walk shared by both box conversions.
template <typename F>
geom::Extent walk_edges(const geom::Extent& b, F&& convert) {
  geom::Extent out = geom::Extent::empty();
  for (int i = 0; i <= 16; ++i) {
    double t = i * 0.0625;
    double x = b.min_x + (b.max_x - b.min_x) * t;
    double y = b.min_y + (b.max_y - b.min_y) * t;
    for (auto [px, py] : {std::pair{x, b.min_y}, {x, b.max_y}, {b.min_x, y}, {b.max_x, y}}) {
      if (auto r = convert(px, py)) out.expand(r->first, r->second);
    }
  }
  return out;
}

bool box_empty(const geom::Extent& b) { return !(b.max_x >= b.min_x) || !(b.max_y >= b.min_y); }

double overlap_area(double ax0, double ay0, double ax1, double ay1, double bx0, double by0, double bx1, double by1) {
  double w = std::min(ax1, bx1) - std::max(ax0, bx0);
  double h = std::min(ay1, by1) - std::max(ay0, by0);
  if (!(w > 0) || !(h > 0)) return 0;
  return w * h;
}

std::string upper_ascii(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return u;
}

void convert_points(std::vector<Point>& pts, const Projection& p) {
  for (auto& pt : pts) {
    if (auto r = p.inverse(pt.x, pt.y)) {
      pt = {r->first, r->second};
    } else {
      pt = {NAN, NAN};
    }
  }
}

bool all_finite(const std::vector<Point>& pts) {
  return std::all_of(pts.begin(), pts.end(), [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

}  // namespace

CrsTransform source_transform(const Crs& crs, std::vector<std::string>& notes) {
  if (crs.kind == Crs::Kind::Wgs84) return {crs, std::nullopt};
  auto p = crs.projection();
  if (!p) {
    notes.push_back(fmt::format("{}; read as longitude/latitude", p.error()));
    return {Crs::wgs84(), std::nullopt};
  }
  return {crs, std::move(*p)};
}

geom::Extent transform_extent(const CrsTransform& t, const geom::Extent& box) {
  if (!t.projection) return box;
  if (box_empty(box)) return geom::Extent::empty();
  return walk_edges(box, [&](double x, double y) { return t.projection->inverse(x, y); });
}

geom::Extent project_lon_lat_extent(const CrsTransform& t, const geom::Extent& box) {
  if (!t.projection) return box;
  geom::Extent b{std::max(box.min_x, -180.0), std::max(box.min_y, -89.9), std::min(box.max_x, 180.0),
                 std::min(box.max_y, 89.9)};
  if (box_empty(b)) return geom::Extent::empty();
  return walk_edges(b, [&](double x, double y) { return t.projection->forward(x, y); });
}

std::optional<Geometry> transform_geometry(const CrsTransform& t, Geometry geometry) {
  if (!t.projection) return geometry;
  const Projection& p = *t.projection;
  bool ok = std::visit(
      [&](auto& g) -> bool {
        using G = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<G, Point>) {
          std::vector<Point> one{g};
          convert_points(one, p);
          g = one[0];
          return all_finite(one);
        } else if constexpr (std::is_same_v<G, MultiPoint>) {
          convert_points(g.points, p);
          return all_finite(g.points);
        } else if constexpr (std::is_same_v<G, MultiLineString>) {
          bool all = true;
          for (auto& line : g.lines) {
            convert_points(line, p);
            all = all && all_finite(line);
          }
          return all;
        } else {
          bool all = true;
          for (auto& poly : g.polygons) {
            for (auto& ring : poly) {
              convert_points(ring, p);
              all = all && all_finite(ring);
            }
          }
          return all;
        }
      },
      geometry);
  if (!ok) return std::nullopt;
  return geometry;
}

std::optional<geom::Extent> project_bbox(const Projection& p, const geom::Extent& box) {
  double dx = box.max_x - box.min_x, dy = box.max_y - box.min_y;
  geom::Extent out = geom::Extent::empty();
  bool any = false;
  for (int h = 0; h <= 8; ++h) {
    for (int k = 0; k <= 8; ++k) {
      auto r = p.forward(box.min_x + dx * h * 0.125, box.min_y + dy * k * 0.125);
      if (r && std::isfinite(r->first) && std::isfinite(r->second)) {
        out.expand(r->first, r->second);
        any = true;
      }
    }
  }
  if (!any) return std::nullopt;
  return out;
}

bool axes_look_swapped(const geom::Extent& c, const std::optional<geom::Extent>& expected, bool default_answer) {
  if (!expected) return default_answer;
  const geom::Extent& q = *expected;
  double a1 = overlap_area(c.min_x, c.min_y, c.max_x, c.max_y, q.min_x, q.min_y, q.max_x, q.max_y);
  double a2 = overlap_area(c.min_x, c.min_y, c.max_x, c.max_y, q.min_y, q.min_x, q.max_y, q.max_x);
  if (a1 != a2) return a2 > a1;
  double cx = (c.min_x + c.max_x) / 2, cy = (c.min_y + c.max_y) / 2;
  double qx = (q.min_x + q.max_x) / 2, qy = (q.min_y + q.max_y) / 2;
  double d1 = std::hypot(cx - qx, cy - qy);
  double d2 = std::hypot(cx - qy, cy - qx);
  if (d1 != d2) return d1 > d2;
  return default_answer;
}

std::optional<std::pair<double, double>> overlap_in_both_axis_orders(double x, double y, double width, double height,
                                                                      const std::optional<geom::Extent>& expected) {
  if (!expected) return std::nullopt;
  const geom::Extent& q = *expected;
  double a1 = overlap_area(x, y - height, x + width, y, q.min_x, q.min_y, q.max_x, q.max_y);
  double a2 = overlap_area(y, x - height, y + width, x, q.min_x, q.min_y, q.max_x, q.max_y);
  return std::pair{a1, a2};
}

std::optional<uint32_t> epsg_code_from_name(std::string_view name) {
  std::string_view t = text::trim(name);
  std::string u = upper_ascii(t);
  if (u.ends_with("CRS84") || u.ends_with("CRS:84")) return 4326;
  if (u.find("EPSG") == std::string::npos) return std::nullopt;
  size_t start = t.size();
  while (start > 0 && t[start - 1] >= '0' && t[start - 1] <= '9') --start;
  std::string_view digits = t.substr(start);
  if (digits.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

bool is_crs84_name(std::string_view name) {
  std::string u = upper_ascii(text::trim(name));
  return u.ends_with("CRS84") || u.ends_with("CRS:84");
}

}  // namespace tolvane::data::crs
