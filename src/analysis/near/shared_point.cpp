#include "analysis/near/shared_point.hpp"

#include <geos_c.h>

#include <algorithm>
#include <cmath>

namespace tolvane::analysis::near {

namespace {

void ring_segments(GEOSContextHandle_t h, const GEOSGeometry* line, std::vector<Segment>& out) {
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, line);
  unsigned n = 0;
  if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &n)) return;
  double px = 0, py = 0;
  for (unsigned i = 0; i < n; ++i) {
    double x = 0, y = 0;
    GEOSCoordSeq_getXY_r(h, seq, i, &x, &y);
    if (i > 0) out.push_back({px, py, x, y});
    px = x, py = y;
  }
}

// Points of a stored point or multipoint, or none for other kinds.
const std::vector<data::Point>* points_of(const data::Geometry& g, std::vector<data::Point>& one) {
  if (const auto* p = std::get_if<data::Point>(&g)) {
    one = {*p};
    return &one;
  }
  if (const auto* mp = std::get_if<data::MultiPoint>(&g)) return &mp->points;
  return nullptr;
}

std::optional<data::Point> first_meeting(const std::vector<data::Point>& pts, const geo::Shape& other) {
  for (const auto& p : pts) {
    auto m = geo::to_mercator(p);
    geo::GeomPtr point(GEOSGeom_createPointFromXY_r(geo::context(), m.x, m.y));
    if (geo::meets(other, point.get())) return p;
  }
  return std::nullopt;
}

std::optional<data::Point> first_valid_coord(const data::Geometry& g) {
  std::optional<data::Point> found;
  auto test = [&](const data::Point& p) {
    if (!found && std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) <= 540 && std::fabs(p.y) <= 90) found = p;
  };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, data::Point>) test(x);
        else if constexpr (std::is_same_v<T, data::MultiPoint>) for (const auto& p : x.points) test(p);
        else if constexpr (std::is_same_v<T, data::MultiLineString>)
          for (const auto& l : x.lines) for (const auto& p : l) test(p);
        else
          for (const auto& poly : x.polygons) for (const auto& r : poly) for (const auto& p : r) test(p);
      },
      g);
  return found;
}

// Where two segments meet: their crossing, or the first point of a shared stretch along the first.
std::optional<std::pair<double, double>> meet(const Segment& a, const Segment& b) {
  double dx = a[2] - a[0], dy = a[3] - a[1], ex = b[2] - b[0], ey = b[3] - b[1];
  double d = dx * ey - dy * ex;
  double fx = b[0] - a[0], fy = b[1] - a[1];
  if (d != 0) {
    double t = (fx * ey - fy * ex) / d, u = (fx * dy - fy * dx) / d;
    if (t < 0 || t > 1 || u < 0 || u > 1) return std::nullopt;
    return std::pair{a[0] + t * dx, a[1] + t * dy};
  }
  if (fx * dy - fy * dx != 0) return std::nullopt;  // parallel, apart
  double len2 = dx * dx + dy * dy;
  if (len2 == 0) {
    // The first segment is a point: on the second when within its extent on a collinear line.
    bool inside = std::min(b[0], b[2]) <= a[0] && a[0] <= std::max(b[0], b[2]) && std::min(b[1], b[3]) <= a[1] &&
                  a[1] <= std::max(b[1], b[3]);
    return inside ? std::optional(std::pair{a[0], a[1]}) : std::nullopt;
  }
  double t0 = (fx * dx + fy * dy) / len2, t1 = ((b[2] - a[0]) * dx + (b[3] - a[1]) * dy) / len2;
  double lo = std::max(0.0, std::min(t0, t1)), hi = std::min(1.0, std::max(t0, t1));
  if (lo > hi) return std::nullopt;
  return std::pair{a[0] + lo * dx, a[1] + lo * dy};
}

}  // namespace

std::vector<Segment> segments(const GEOSGeometry* g) {
  std::vector<Segment> out;
  if (!g) return out;
  GEOSContextHandle_t h = geo::context();
  int type = GEOSGeomTypeId_r(h, g);
  int n = GEOSGetNumGeometries_r(h, g);
  if (type == GEOS_MULTILINESTRING) {
    for (int i = 0; i < n; ++i) ring_segments(h, GEOSGetGeometryN_r(h, g, i), out);
  } else if (type == GEOS_MULTIPOLYGON) {
    for (int i = 0; i < n; ++i) {
      const GEOSGeometry* poly = GEOSGetGeometryN_r(h, g, i);
      ring_segments(h, GEOSGetExteriorRing_r(h, poly), out);
      for (int k = 0; k < GEOSGetNumInteriorRings_r(h, poly); ++k)
        ring_segments(h, GEOSGetInteriorRingN_r(h, poly, k), out);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Segment& a, const Segment& b) {
    return std::min(a[0], a[2]) < std::min(b[0], b[2]);
  });
  return out;
}

std::optional<data::Point> shared_point(const data::Geometry& a_stored, const GEOSGeometry* a_prepared,
                                        const data::Geometry& b_stored, const NearItem& b) {
  std::vector<data::Point> one;
  if (const auto* pts = points_of(a_stored, one)) return first_meeting(*pts, b.prepared);
  if (const auto* pts = points_of(b_stored, one)) {
    geo::Shape a{geo::GeomPtr(a_prepared ? GEOSGeom_clone_r(geo::context(), a_prepared) : nullptr), nullptr};
    return first_meeting(*pts, a);
  }
  const GEOSGeometry* bp = b.prepared.geom.get();
  std::optional<data::Geometry> cut;
  if (geo::is_multipolygon(bp)) cut = geo::intersection(a_prepared, bp);
  else if (geo::is_multipolygon(a_prepared)) cut = geo::intersection(bp, a_prepared);
  if (cut)
    if (auto p = first_valid_coord(*cut)) return p;
  auto sa = segments(a_prepared), sb = segments(bp);
  for (const auto& s : sa) {
    double ax0 = std::min(s[0], s[2]), ax1 = std::max(s[0], s[2]);
    double ay0 = std::min(s[1], s[3]), ay1 = std::max(s[1], s[3]);
    for (const auto& t : sb) {
      double bx0 = std::min(t[0], t[2]);
      if (bx0 > ax1) break;
      double bx1 = std::max(t[0], t[2]), by0 = std::min(t[1], t[3]), by1 = std::max(t[1], t[3]);
      if (bx1 < ax0 || by1 < ay0 || by0 > ay1) continue;
      if (auto m = meet(s, t)) return geo::from_mercator(m->first, m->second);
    }
  }
  return std::nullopt;
}

}  // namespace tolvane::analysis::near
