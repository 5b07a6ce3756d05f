#include "data/geometry/geometry.hpp"

#include <cmath>

namespace tolvane::data::geometry {
namespace {

inline void widen(BBox& b, const Point& p) {
  if (std::isfinite(p.x) && std::isfinite(p.y)) b.expand(p.x, p.y);
}

}  // namespace

BBox bbox(const Geometry& g) {
  BBox b;
  if (const auto* p = std::get_if<Point>(&g)) {
    widen(b, *p);
  } else if (const auto* mp = std::get_if<MultiPoint>(&g)) {
    for (const auto& p : mp->points) widen(b, p);
  } else if (const auto* ml = std::get_if<MultiLineString>(&g)) {
    for (const auto& line : ml->lines)
      for (const auto& p : line) widen(b, p);
  } else if (const auto* mpoly = std::get_if<MultiPolygon>(&g)) {
    for (const auto& poly : mpoly->polygons)
      for (const auto& ring : poly)
        for (const auto& p : ring) widen(b, p);
  }
  return b;
}

bool bbox_intersects(const Geometry& g, const std::optional<BBox>& filter) {
  if (!filter) return true;
  BBox b = bbox(g);
  if (!b.is_valid() || !filter->is_valid()) return false;
  return b.max_x >= filter->min_x && b.min_x <= filter->max_x && b.max_y >= filter->min_y &&
         b.min_y <= filter->max_y;
}

}  // namespace tolvane::data::geometry
