#include "analysis/geo/buffer.hpp"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "data/geometry/helpers.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis::geo {

namespace {

constexpr int kCircleVertices = 72;

GEOSGeometry* circle(GEOSContextHandle_t h, const data::Point& c, double metres) {
  data::Ring ring;
  for (int i = 0; i < kCircleVertices; ++i) {
    auto p = geom::geodesic_destination(c.x, c.y, 360.0 * i / kCircleVertices, metres);
    ring.push_back({p.lon, p.lat});
  }
  GeomPtr poly = to_mercator_geo(data::Geometry(data::MultiPolygon{{{ring}}}));
  if (!poly) return nullptr;
  return GEOSGeom_clone_r(h, GEOSGetGeometryN_r(h, poly.get(), 0));
}

}  // namespace

std::expected<GeomPtr, std::string> buffer_mercator(const data::Geometry& g, double metres, uint64_t vertex_budget) {
  GEOSContextHandle_t h = context();
  GeomPtr out;
  std::vector<data::Point> points;
  if (const auto* p = std::get_if<data::Point>(&g)) points.push_back(*p);
  else if (const auto* mp = std::get_if<data::MultiPoint>(&g)) points = mp->points;
  if (std::holds_alternative<data::Point>(g) || std::holds_alternative<data::MultiPoint>(g)) {
    if (uint64_t(points.size()) * (kCircleVertices + 1) > vertex_budget)
      return std::unexpected(std::string(kVertexBudgetError));
    std::vector<GEOSGeometry*> parts;
    for (const auto& p : points)
      if (std::isfinite(p.x) && std::isfinite(p.y))
        if (auto* c = circle(h, p, metres)) parts.push_back(c);
    if (parts.empty()) return GeomPtr();
    GeomPtr all(GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, parts.data(), unsigned(parts.size())));
    out.reset(parts.size() == 1 ? GEOSGeom_clone_r(h, all.get()) : GEOSUnaryUnion_r(h, all.get()));
  } else {
    GeomPtr geo = to_mercator_geo(g);
    if (!geo) return GeomPtr();
    // The map plane stretches by 1 / cos(latitude); the buffer follows it.
    double lat = 0;
    if (auto rp = data::geometry::representative_point(g)) lat = std::clamp(rp->y, -85.0, 85.0);
    double scale = 1 / std::max(std::cos(lat * M_PI / 180), 0.01);
    out.reset(GEOSBuffer_r(h, geo.get(), metres * scale, 8));
  }
  if (!out || GEOSisEmpty_r(h, out.get()) != 0) return GeomPtr();
  if (uint64_t(std::max(GEOSGetNumCoordinates_r(h, out.get()), 0)) > vertex_budget)
    return std::unexpected(std::string(kVertexBudgetError));
  // Always a multipolygon, as the predicates expect.
  if (GEOSGeomTypeId_r(h, out.get()) == GEOS_POLYGON) {
    GEOSGeometry* one = out.release();
    out.reset(GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, &one, 1));
  }
  return out;
}

}  // namespace tolvane::analysis::geo
