#include "analysis/planar/geos.hpp"

#include <geos_c.h>

#include <algorithm>
#include <cmath>

namespace tolvane::analysis::planar {

namespace {

struct Context {
  GEOSContextHandle_t h = GEOS_init_r();
  ~Context() { GEOS_finish_r(h); }
};

GeomPtr own(GEOSGeometry* g) { return GeomPtr(g); }

bool finite(const data::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Twice the signed area; positive for counter-clockwise rings.
double signed_area2(const std::vector<double>& xy) {
  size_t n = xy.size() / 2;
  if (n < 3) return 0;
  double x0 = xy[0], y0 = xy[1], s = 0;
  for (size_t i = 1; i + 1 < n; ++i)
    s += (xy[2 * i] - x0) * (xy[2 * i + 3] - y0) - (xy[2 * i + 2] - x0) * (xy[2 * i + 1] - y0);
  return s;
}

// Ring coordinates, finite ones only, projected or not, closed.
std::vector<double> ring_buffer(const data::Ring& r, bool project) {
  std::vector<double> xy;
  xy.reserve(r.size() * 2 + 2);
  for (const auto& p : r) {
    if (!finite(p)) continue;
    auto q = project ? to_mercator(p) : p;
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
    xy.push_back(q.x);
    xy.push_back(q.y);
  }
  if (xy.size() >= 2 && (xy[0] != xy[xy.size() - 2] || xy[1] != xy[xy.size() - 1])) {
    xy.push_back(xy[0]);
    xy.push_back(xy[1]);
  }
  return xy;
}

GEOSCoordSequence* sequence(const std::vector<double>& xy) {
  return GEOSCoordSeq_copyFromBuffer_r(context(), xy.data(), unsigned(xy.size() / 2), 0, 0);
}

// A ring of at least four coordinates; null for a degenerate one.
GEOSGeometry* make_ring(std::vector<double> xy, int orientation) {
  if (xy.size() < 8) return nullptr;
  if (orientation != 0) {
    double a = signed_area2(xy);
    if ((orientation > 0 && a < 0) || (orientation < 0 && a > 0)) {
      size_t n = xy.size() / 2;
      for (size_t i = 0; i < n / 2; ++i) {
        std::swap(xy[2 * i], xy[2 * (n - 1 - i)]);
        std::swap(xy[2 * i + 1], xy[2 * (n - 1 - i) + 1]);
      }
    }
  }
  auto* seq = sequence(xy);
  return seq ? GEOSGeom_createLinearRing_r(context(), seq) : nullptr;
}

GEOSGeometry* make_polygon(const data::Polygon& poly, bool project, bool orient) {
  if (poly.empty()) return nullptr;
  GEOSGeometry* shell = make_ring(ring_buffer(poly[0], project), orient ? 1 : 0);
  if (!shell) return nullptr;
  std::vector<GEOSGeometry*> holes;
  for (size_t i = 1; i < poly.size(); ++i)
    if (auto* h = make_ring(ring_buffer(poly[i], project), orient ? -1 : 0)) holes.push_back(h);
  return GEOSGeom_createPolygon_r(context(), shell, holes.data(), unsigned(holes.size()));
}

GeomPtr collection(int type, std::vector<GEOSGeometry*>& parts) {
  if (parts.empty()) return own(GEOSGeom_createEmptyCollection_r(context(), type));
  return own(GEOSGeom_createCollection_r(context(), type, parts.data(), unsigned(parts.size())));
}

std::vector<data::Point> coords_of(const GEOSGeometry* g, bool unproject) {
  std::vector<data::Point> out;
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(context(), g);
  unsigned n = 0;
  if (!seq || !GEOSCoordSeq_getSize_r(context(), seq, &n) || n == 0) return out;
  std::vector<double> xy(size_t(n) * 2);
  GEOSCoordSeq_copyToBuffer_r(context(), seq, xy.data(), 0, 0);
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i)
    out.push_back(unproject ? from_mercator(xy[2 * i], xy[2 * i + 1]) : data::Point{xy[2 * i], xy[2 * i + 1]});
  return out;
}

// Every part of the given dimension, in order, through nested collections.
void collect(const GEOSGeometry* g, int dim, std::vector<const GEOSGeometry*>& out) {
  int type = GEOSGeomTypeId_r(context(), g);
  if (type == GEOS_MULTIPOINT || type == GEOS_MULTILINESTRING || type == GEOS_MULTIPOLYGON ||
      type == GEOS_GEOMETRYCOLLECTION) {
    int n = GEOSGetNumGeometries_r(context(), g);
    for (int i = 0; i < n; ++i) collect(GEOSGetGeometryN_r(context(), g, i), dim, out);
    return;
  }
  if (GEOSisEmpty_r(context(), g) == 1) return;
  if ((dim == 2 && type == GEOS_POLYGON) || (dim == 1 && (type == GEOS_LINESTRING || type == GEOS_LINEARRING)) ||
      (dim == 0 && type == GEOS_POINT))
    out.push_back(g);
}

std::vector<data::Polygon> polygons(const GEOSGeometry* g, bool unproject) {
  std::vector<data::Polygon> out;
  if (!g) return out;
  std::vector<const GEOSGeometry*> parts;
  collect(g, 2, parts);
  out.reserve(parts.size());
  for (const auto* p : parts) {
    data::Polygon poly;
    poly.push_back(coords_of(GEOSGetExteriorRing_r(context(), p), unproject));
    int holes = GEOSGetNumInteriorRings_r(context(), p);
    for (int i = 0; i < holes; ++i) poly.push_back(coords_of(GEOSGetInteriorRingN_r(context(), p, i), unproject));
    out.push_back(std::move(poly));
  }
  return out;
}

template <class Op>
GeomPtr with_repair(const GEOSGeometry* a, const GEOSGeometry* b, Op op) {
  if (!a || !b) return nullptr;
  if (auto* r = op(a, b)) return own(r);
  GeomPtr va = own(GEOSMakeValid_r(context(), a));
  GeomPtr vb = own(GEOSMakeValid_r(context(), b));
  if (!va || !vb) return nullptr;
  return own(op(va.get(), vb.get()));
}

}  // namespace

GEOSContextHandle_t context() {
  thread_local Context c;
  return c.h;
}

void GeomDelete::operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(context(), g); }
void PreparedDelete::operator()(const GEOSPreparedGeometry* g) const { GEOSPreparedGeom_destroy_r(context(), g); }

data::Point to_mercator(const data::Point& p) {
  constexpr double kDeg = 0.017453292519943295;
  double lat = std::isnan(p.y) ? p.y : std::clamp(p.y, -kMaxLat, kMaxLat);
  return {(p.x * kDeg) * kRadius, std::log(std::tan((lat * kDeg) * 0.5 + 0.7853981633974483)) * kRadius};
}

data::Point from_mercator(double x, double y) {
  constexpr double kRad = 57.29577951308232;
  return {(x / kRadius) * kRad, (2 * std::atan(std::exp(y / kRadius)) - 1.5707963267948966) * kRad};
}

GeomPtr to_mercator_geo(const data::Geometry& g) {
  auto* h = context();
  auto point = [&](const data::Point& p) -> GEOSGeometry* {
    auto q = to_mercator(p);
    return GEOSGeom_createPointFromXY_r(h, q.x, q.y);
  };
  if (auto* p = std::get_if<data::Point>(&g)) {
    if (!finite(*p)) return own(GEOSGeom_createEmptyPoint_r(h));
    return own(point(*p));
  }
  std::vector<GEOSGeometry*> parts;
  if (auto* mp = std::get_if<data::MultiPoint>(&g)) {
    for (const auto& p : mp->points)
      if (finite(p)) parts.push_back(point(p));
    return collection(GEOS_MULTIPOINT, parts);
  }
  if (auto* ml = std::get_if<data::MultiLineString>(&g)) {
    for (const auto& line : ml->lines) {
      std::vector<double> xy;
      xy.reserve(line.size() * 2);
      for (const auto& p : line) {
        if (!finite(p)) continue;
        auto q = to_mercator(p);
        xy.push_back(q.x);
        xy.push_back(q.y);
      }
      if (xy.size() < 4) continue;  // GEOS holds no one-point lines
      if (auto* seq = sequence(xy))
        if (auto* l = GEOSGeom_createLineString_r(h, seq)) parts.push_back(l);
    }
    return collection(GEOS_MULTILINESTRING, parts);
  }
  return polygons_to_mercator(std::get<data::MultiPolygon>(g).polygons, false);
}

GeomPtr polygons_to_mercator(const std::vector<data::Polygon>& polys, bool orient) {
  std::vector<GEOSGeometry*> parts;
  parts.reserve(polys.size());
  for (const auto& poly : polys)
    if (auto* p = make_polygon(poly, true, orient)) parts.push_back(p);
  return collection(GEOS_MULTIPOLYGON, parts);
}

GeomPtr multipolygon_of(const std::vector<data::Polygon>& polys) {
  std::vector<GEOSGeometry*> parts;
  for (const auto& poly : polys)
    if (auto* p = make_polygon(poly, false, false)) parts.push_back(p);
  return collection(GEOS_MULTIPOLYGON, parts);
}

GeomPtr multiline_of(const std::vector<data::Line>& lines) {
  std::vector<GEOSGeometry*> parts;
  for (const auto& line : lines) {
    std::vector<double> xy;
    xy.reserve(line.size() * 2);
    for (const auto& p : line)
      if (finite(p)) {
        xy.push_back(p.x);
        xy.push_back(p.y);
      }
    if (xy.size() < 4) continue;
    if (auto* seq = sequence(xy))
      if (auto* l = GEOSGeom_createLineString_r(context(), seq)) parts.push_back(l);
  }
  return collection(GEOS_MULTILINESTRING, parts);
}

GeomPtr buffer_round(const GEOSGeometry* g, double distance) {
  if (!g) return nullptr;
  if (auto* b = GEOSBuffer_r(context(), g, distance, 32)) return own(b);
  GeomPtr valid = own(GEOSMakeValid_r(context(), g));
  return valid ? own(GEOSBuffer_r(context(), valid.get(), distance, 32)) : nullptr;
}

std::optional<data::Geometry> from_mercator_multipolygon(const GEOSGeometry* g) {
  auto polys = polygons(g, true);
  if (polys.empty()) return std::nullopt;
  return data::Geometry{data::MultiPolygon{std::move(polys)}};
}

std::vector<data::Polygon> polygons_of(const GEOSGeometry* g) { return polygons(g, false); }

std::optional<data::Geometry> from_mercator_lines(const GEOSGeometry* g) {
  if (!g) return std::nullopt;
  std::vector<const GEOSGeometry*> parts;
  collect(g, 1, parts);
  data::MultiLineString out;
  for (const auto* p : parts) {
    auto line = coords_of(p, true);
    if (line.size() >= 2) out.lines.push_back(std::move(line));
  }
  if (out.lines.empty()) return std::nullopt;
  return data::Geometry{std::move(out)};
}

GeomPtr clone(const GEOSGeometry* g) { return g ? own(GEOSGeom_clone_r(context(), g)) : nullptr; }
GeomPtr empty_multipolygon() { return own(GEOSGeom_createEmptyCollection_r(context(), GEOS_MULTIPOLYGON)); }
bool is_empty(const GEOSGeometry* g) { return !g || GEOSisEmpty_r(context(), g) != 0; }

geom::Extent bounding_rect(const GEOSGeometry* g) {
  geom::Extent box;
  if (!g) return box;
  std::vector<const GEOSGeometry*> parts;
  for (int dim = 0; dim <= 2; ++dim) collect(g, dim, parts);
  auto add = [&](const GEOSGeometry* part) {
    for (const auto& p : coords_of(part, false))
      if (finite(p)) box.expand(p.x, p.y);
  };
  for (const auto* p : parts) {
    if (GEOSGeomTypeId_r(context(), p) == GEOS_POLYGON) add(GEOSGetExteriorRing_r(context(), p));
    else add(p);
  }
  return box;
}

GeomPtr unite(std::vector<const GEOSGeometry*> parts) {
  std::vector<GEOSGeometry*> owned;
  owned.reserve(parts.size());
  for (const auto* p : parts)
    if (p && !is_empty(p)) owned.push_back(GEOSGeom_clone_r(context(), p));
  if (owned.empty()) return empty_multipolygon();
  GeomPtr all = collection(GEOS_GEOMETRYCOLLECTION, owned);
  if (auto* u = GEOSUnaryUnion_r(context(), all.get())) return own(u);
  GeomPtr valid = own(GEOSMakeValid_r(context(), all.get()));
  if (!valid) return nullptr;
  return own(GEOSUnaryUnion_r(context(), valid.get()));
}

GeomPtr intersection(const GEOSGeometry* a, const GEOSGeometry* b) {
  return with_repair(a, b, [](const GEOSGeometry* x, const GEOSGeometry* y) {
    return GEOSIntersection_r(context(), x, y);
  });
}

GeomPtr difference(const GEOSGeometry* a, const GEOSGeometry* b) {
  return with_repair(a, b, [](const GEOSGeometry* x, const GEOSGeometry* y) {
    return GEOSDifference_r(context(), x, y);
  });
}

const GEOSPreparedGeometry* Shape::prep() const {
  if (!prepared && geom) prepared.reset(GEOSPrepare_r(context(), geom.get()));
  return prepared.get();
}

bool intersects(const Shape& a, const GEOSGeometry* b) {
  if (!a.geom || !b) return false;
  auto* p = a.prep();
  char r = p ? GEOSPreparedIntersects_r(context(), p, b) : GEOSIntersects_r(context(), a.geom.get(), b);
  return r == 1;
}

bool covers(const Shape& a, const GEOSGeometry* b) {
  if (!a.geom || !b) return false;
  auto* p = a.prep();
  char r = p ? GEOSPreparedCovers_r(context(), p, b) : GEOSCovers_r(context(), a.geom.get(), b);
  return r == 1;
}

bool interiors_meet(const Shape& a, const GEOSGeometry* b) {
  if (!intersects(a, b)) return false;
  auto* p = a.prep();
  char touches = p ? GEOSPreparedTouches_r(context(), p, b) : GEOSTouches_r(context(), a.geom.get(), b);
  return touches == 0;
}

}  // namespace tolvane::analysis::planar
