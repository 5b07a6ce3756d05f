#include "analysis/geo/geodesic_area.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/PolygonArea.hpp>
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/geo/geos.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis::geo {

namespace {

struct Measure {
  double area = 0;
  double perimeter = 0;
};

// Perimeter and the absolute signed area of a closed ring as it is.
Measure measure(const data::Ring& ring) {
  GeographicLib::PolygonArea poly(GeographicLib::Geodesic::WGS84());
  for (size_t i = 0; i + 1 < ring.size(); ++i) poly.AddPoint(ring[i].y, ring[i].x);
  double perimeter = 0, area = 0;
  poly.Compute(false, true, perimeter, area);
  return {std::fabs(area), perimeter};
}

data::Ring read_ring(GEOSContextHandle_t h, const GEOSGeometry* ring) {
  data::Ring out;
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
  unsigned n = 0;
  if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    double x = 0, y = 0;
    GEOSCoordSeq_getXY_r(h, seq, i, &x, &y);
    out.push_back({x, y});
  }
  return out;
}

// Outer rings add, holes subtract; lines and points left by a repair do not count.
void add_polygons(GEOSContextHandle_t h, const GEOSGeometry* g, Measure& total) {
  int type = GEOSGeomTypeId_r(h, g);
  if (type == GEOS_POLYGON) {
    auto outer = measure(read_ring(h, GEOSGetExteriorRing_r(h, g)));
    total.area += outer.area;
    total.perimeter += outer.perimeter;
    for (int k = 0; k < GEOSGetNumInteriorRings_r(h, g); ++k) {
      auto hole = measure(read_ring(h, GEOSGetInteriorRingN_r(h, g, k)));
      total.area -= hole.area;
      total.perimeter += hole.perimeter;
    }
  } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
    for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i) add_polygons(h, GEOSGetGeometryN_r(h, g, i), total);
  }
}

// The ring repaired by a union with itself, in degrees; none when the
// library cannot make a polygon of it.
std::optional<Measure> repaired(const data::Ring& ring) {
  if (ring.size() < 4) return std::nullopt;
  GEOSContextHandle_t h = context();
  auto* seq = GEOSCoordSeq_create_r(h, unsigned(ring.size()), 2);
  for (size_t i = 0; i < ring.size(); ++i) GEOSCoordSeq_setXY_r(h, seq, unsigned(i), ring[i].x, ring[i].y);
  GEOSGeometry* shell = GEOSGeom_createLinearRing_r(h, seq);
  if (!shell) return std::nullopt;
  GeomPtr poly(GEOSGeom_createPolygon_r(h, shell, nullptr, 0));
  if (!poly) return std::nullopt;
  // Overlay of the ring with itself: crossings become vertices, loops their own parts.
  GeomPtr merged(GEOSMakeValid_r(h, poly.get()));
  if (!merged) return std::nullopt;
  Measure total;
  add_polygons(h, merged.get(), total);
  return total;
}

Measure ring_measure(const data::Ring& given) {
  if (given.empty()) return {};
  data::Ring ring = given;
  if (!(ring.front() == ring.back())) ring.push_back(ring.front());
  bool marked = false;
  // Unwrap: each longitude continues from the previous one the short way.
  data::Ring unwrapped = ring;
  for (size_t i = 1; i < ring.size(); ++i) {
    double step = ring[i].x - ring[i - 1].x;
    if (std::isfinite(step) && std::fabs(step) >= 360) {
      marked = true;
      unwrapped[i].x = unwrapped[i - 1].x + step;
    } else {
      unwrapped[i].x = unwrapped[i - 1].x + geom::wrap_degrees(ring[i].x - unwrapped[i - 1].x);
    }
  }
  bool regular = std::fabs(unwrapped.back().x - unwrapped.front().x) <= 180;
  for (const auto& p : ring)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.y) > 90) regular = false;
  Measure m;
  std::optional<Measure> fixed;
  if (regular) {
    double twice = 0;
    for (size_t i = 0; i + 1 < unwrapped.size(); ++i)
      twice += unwrapped[i].x * unwrapped[i + 1].y - unwrapped[i + 1].x * unwrapped[i].y;
    if (unwrapped.size() > 3 && twice > 0) std::reverse(unwrapped.begin(), unwrapped.end());
    fixed = repaired(unwrapped);
  }
  m = fixed ? *fixed : measure(unwrapped);
  if (marked) {
    std::vector<geom::LonLat> pts;
    for (const auto& p : given) pts.push_back({p.x, p.y});
    if (double a = geom::ring_area_and_length(pts).area; std::isfinite(a)) m.area = a;
  }
  return m;
}

}  // namespace

std::pair<double, double> geodesic_area_perimeter(const data::Geometry& g) {
  const auto* mp = std::get_if<data::MultiPolygon>(&g);
  if (!mp) return {0, 0};
  double area = 0, perimeter = 0;
  for (const auto& poly : mp->polygons)
    for (size_t i = 0; i < poly.size(); ++i) {
      auto m = ring_measure(poly[i]);
      area += i == 0 ? m.area : -m.area;
      perimeter += m.perimeter;
    }
  return {area, perimeter};
}

}  // namespace tolvane::analysis::geo
