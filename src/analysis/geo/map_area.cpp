#include "analysis/geo/map_area.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/geo/geos.hpp"

namespace tolvane::analysis::map_area {

namespace {

constexpr double kEarthR2 = 40589753129677.44;  // 6,371,008.8 m squared

double log_cosh(double x) {
  double a = std::fabs(x);
  return a + std::log1p(std::exp(-2 * a)) - M_LN2;
}

}  // namespace

double ring(const data::Ring& r) {
  if (r.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const auto &a = r[i], &b = r[(i + 1) % r.size()];
    double y1 = std::asinh(std::tan(std::clamp(a.y, -geo::kMercatorMaxLat, geo::kMercatorMaxLat) * M_PI / 180));
    double y2 = std::asinh(std::tan(std::clamp(b.y, -geo::kMercatorMaxLat, geo::kMercatorMaxLat) * M_PI / 180));
    double dl = (b.x - a.x) * M_PI / 180;
    double dy = y2 - y1;
    double mean;
    if (std::fabs(dy) < 0.0001) {
      double t = std::tanh((y1 + y2) / 2);
      mean = t + (1 - t * t) * t * (-dy * dy / 12);
    } else {
      mean = (log_cosh(y2) - log_cosh(y1)) / dy;
    }
    sum += dl * mean;
  }
  return std::fabs(sum);
}

double polygons(const std::vector<data::Polygon>& polys, double start) {
  double total = start;
  for (const auto& poly : polys)
    for (size_t i = 0; i < poly.size(); ++i) total += (i == 0 ? 1 : -1) * ring(poly[i]) * kEarthR2;
  return total;
}

double multipolygon(const data::Geometry& g) {
  const auto* mp = std::get_if<data::MultiPolygon>(&g);
  return mp ? polygons(mp->polygons, 0) : 0;
}

}  // namespace tolvane::analysis::map_area

namespace tolvane::analysis::overlay {

namespace {

struct Planar {
  geom::Extent box;
  double perimeter = 0;
  double area = 0;
  bool any = false;
};

// Perimeter, area and box of the polygons in the map plane.
Planar planar(const data::Geometry& g) {
  Planar p;
  const auto* mp = std::get_if<data::MultiPolygon>(&g);
  if (!mp) return p;
  for (const auto& poly : mp->polygons) {
    if (poly.empty()) continue;
    p.any = true;
    for (size_t k = 0; k < poly.size(); ++k) {
      double twice = 0;
      const auto& r = poly[k];
      for (size_t i = 0; i < r.size(); ++i) {
        auto a = geo::to_mercator(r[i]), b = geo::to_mercator(r[(i + 1) % r.size()]);
        p.box.expand(a.x, a.y);
        p.perimeter += std::hypot(b.x - a.x, b.y - a.y);
        twice += a.x * b.y - b.x * a.y;
      }
      p.area += (k == 0 ? 1 : -1) * std::fabs(twice) / 2;
    }
  }
  return p;
}

}  // namespace

std::pair<double, double> snap_bound(const data::Geometry& g, const geom::Extent& box) {
  auto p = planar(g);
  geom::Extent combined = p.box;
  if (combined.is_valid() && box.is_valid()) combined.merge(box);
  else if (box.is_valid()) combined = box;
  double grid = 0;
  if (combined.is_valid()) {
    grid = std::ldexp(std::max(combined.max_x - combined.min_x, combined.max_y - combined.min_y), -30);
    if (!std::isfinite(grid)) grid = 0;
  }
  double rho = 1e-9;
  if (std::isfinite(grid) && p.area > 0) rho = std::min(1.0, std::max(1e-9, 2 * p.perimeter * grid / p.area));
  return {grid, rho};
}

bool wider_than_grid(double g, const data::Geometry& geometry) {
  auto p = planar(geometry);
  return p.any && 2 * p.area > g * p.perimeter;
}

}  // namespace tolvane::analysis::overlay
