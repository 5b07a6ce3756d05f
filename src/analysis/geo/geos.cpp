#include "analysis/geo/geos.hpp"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "data/geometry/helpers.hpp"

namespace tolvane::analysis::geo {

namespace {

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

GEOSCoordSequence* sequence(GEOSContextHandle_t h, const std::vector<data::Point>& pts, bool close) {
  size_t n = pts.size();
  bool add = close && !(pts.front() == pts.back());
  auto* seq = GEOSCoordSeq_create_r(h, unsigned(n + (add ? 1 : 0)), 2);
  if (!seq) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    auto m = to_mercator(pts[i]);
    GEOSCoordSeq_setXY_r(h, seq, unsigned(i), m.x, m.y);
  }
  if (add) {
    auto m = to_mercator(pts.front());
    GEOSCoordSeq_setXY_r(h, seq, unsigned(n), m.x, m.y);
  }
  return seq;
}

// Twice the signed area in the map plane (positive counter-clockwise).
double signed_area2(const data::Ring& r) {
  double s = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    auto a = to_mercator(r[i]), b = to_mercator(r[(i + 1) % r.size()]);
    s += a.x * b.y - b.x * a.y;
  }
  return s;
}

GEOSGeometry* ring(GEOSContextHandle_t h, const data::Ring& r, bool oriented, bool clockwise) {
  size_t distinct = r.size() - (r.size() > 1 && r.front() == r.back() ? 1 : 0);
  if (distinct < 3) return nullptr;
  if (oriented && ((signed_area2(r) < 0) != clockwise)) {
    data::Ring rev(r.rbegin(), r.rend());
    return GEOSGeom_createLinearRing_r(h, sequence(h, rev, true));
  }
  auto* seq = sequence(h, r, true);
  return seq ? GEOSGeom_createLinearRing_r(h, seq) : nullptr;
}

void read_coords(GEOSContextHandle_t h, const GEOSGeometry* g, std::vector<data::Point>& out) {
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, g);
  unsigned n = 0;
  if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &n)) return;
  out.reserve(out.size() + n);
  for (unsigned i = 0; i < n; ++i) {
    double x = 0, y = 0;
    GEOSCoordSeq_getXY_r(h, seq, i, &x, &y);
    out.push_back(from_mercator(x, y));
  }
}

unsigned coord_count(GEOSContextHandle_t h, const GEOSGeometry* g) {
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, g);
  unsigned n = 0;
  if (seq) GEOSCoordSeq_getSize_r(h, seq, &n);
  return n;
}

// Collects the parts of any GEOS geometry by kind.
struct Parts {
  std::vector<data::Point> points;
  std::vector<data::Line> lines;
  std::vector<data::Polygon> polygons;
};

void collect(GEOSContextHandle_t h, const GEOSGeometry* g, Parts& parts) {
  if (!g || GEOSisEmpty_r(h, g) == 1) return;
  switch (GEOSGeomTypeId_r(h, g)) {
    case GEOS_POINT: {
      std::vector<data::Point> p;
      read_coords(h, g, p);
      parts.points.insert(parts.points.end(), p.begin(), p.end());
      break;
    }
    case GEOS_LINESTRING:
    case GEOS_LINEARRING: {
      data::Line l;
      read_coords(h, g, l);
      if (!l.empty()) parts.lines.push_back(std::move(l));
      break;
    }
    case GEOS_POLYGON: {
      data::Polygon poly;
      data::Ring shell;
      read_coords(h, GEOSGetExteriorRing_r(h, g), shell);
      poly.push_back(std::move(shell));
      int holes = GEOSGetNumInteriorRings_r(h, g);
      for (int i = 0; i < holes; ++i) {
        data::Ring hole;
        read_coords(h, GEOSGetInteriorRingN_r(h, g, i), hole);
        poly.push_back(std::move(hole));
      }
      parts.polygons.push_back(std::move(poly));
      break;
    }
    default: {
      int n = GEOSGetNumGeometries_r(h, g);
      for (int i = 0; i < n; ++i) collect(h, GEOSGetGeometryN_r(h, g, i), parts);
    }
  }
}

}  // namespace

data::Point to_mercator(const data::Point& p) {
  double lat = std::clamp(p.y, -kMercatorMaxLat, kMercatorMaxLat);
  return {p.x * M_PI / 180 * kMercatorRadius, std::log(std::tan(M_PI / 4 + lat * M_PI / 360)) * kMercatorRadius};
}

data::Point from_mercator(double x, double y) {
  return {x / kMercatorRadius * 180 / M_PI, (2 * std::atan(std::exp(y / kMercatorRadius)) - M_PI / 2) * 180 / M_PI};
}

GeomPtr to_mercator_geo(const data::Geometry& g, bool oriented) {
  GEOSContextHandle_t h = context();
  auto point = [&](const data::Point& p) {
    auto m = to_mercator(p);
    return GEOSGeom_createPointFromXY_r(h, m.x, m.y);
  };
  auto collection = [&](int type, std::vector<GEOSGeometry*>& parts) -> GeomPtr {
    for (auto* p : parts)
      if (!p) {
        for (auto* q : parts)
          if (q) GEOSGeom_destroy_r(h, q);
        return nullptr;
      }
    return GeomPtr(GEOSGeom_createCollection_r(h, type, parts.data(), unsigned(parts.size())));
  };
  return std::visit(
      [&](const auto& x) -> GeomPtr {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, data::Point>) {
          return GeomPtr(point(x));
        } else if constexpr (std::is_same_v<T, data::MultiPoint>) {
          std::vector<GEOSGeometry*> parts;
          for (const auto& p : x.points) parts.push_back(point(p));
          return collection(GEOS_MULTIPOINT, parts);
        } else if constexpr (std::is_same_v<T, data::MultiLineString>) {
          std::vector<GEOSGeometry*> parts;
          for (const auto& l : x.lines) {
            if (l.empty()) continue;
            // A one-point line is kept as a line of no length.
            data::Line line = l.size() == 1 ? data::Line{l[0], l[0]} : l;
            auto* seq = sequence(h, line, false);
            parts.push_back(seq ? GEOSGeom_createLineString_r(h, seq) : nullptr);
          }
          return collection(GEOS_MULTILINESTRING, parts);
        } else {
          std::vector<GEOSGeometry*> parts;
          for (const auto& poly : x.polygons) {
            if (poly.empty()) continue;
            GEOSGeometry* shell = ring(h, poly[0], oriented, true);
            if (!shell) {
              parts.push_back(nullptr);
              break;
            }
            std::vector<GEOSGeometry*> holes;
            for (size_t i = 1; i < poly.size(); ++i)
              if (auto* hr = ring(h, poly[i], oriented, false)) holes.push_back(hr);
            parts.push_back(GEOSGeom_createPolygon_r(h, shell, holes.data(), unsigned(holes.size())));
          }
          return collection(GEOS_MULTIPOLYGON, parts);
        }
      },
      g);
}

std::optional<data::Geometry> to_stored(const GEOSGeometry* g) {
  Parts parts;
  collect(context(), g, parts);
  if (!parts.polygons.empty()) return data::Geometry(data::MultiPolygon{std::move(parts.polygons)});
  if (!parts.lines.empty()) return data::Geometry(data::MultiLineString{std::move(parts.lines)});
  if (parts.points.size() == 1) return data::Geometry(parts.points[0]);
  if (!parts.points.empty()) return data::Geometry(data::MultiPoint{std::move(parts.points)});
  return std::nullopt;
}

geom::Extent bounding_rect(const GEOSGeometry* g) {
  geom::Extent box;
  if (!g) return box;
  GEOSContextHandle_t h = context();
  auto walk = [&](auto&& self, const GEOSGeometry* part) -> void {
    switch (GEOSGeomTypeId_r(h, part)) {
      case GEOS_POINT:
      case GEOS_LINESTRING:
      case GEOS_LINEARRING: {
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, part);
        unsigned n = 0;
        if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &n)) return;
        for (unsigned i = 0; i < n; ++i) {
          double x = 0, y = 0;
          GEOSCoordSeq_getXY_r(h, seq, i, &x, &y);
          if (std::isfinite(x) && std::isfinite(y)) box.expand(x, y);
        }
        return;
      }
      case GEOS_POLYGON: {
        self(self, GEOSGetExteriorRing_r(h, part));
        int holes = GEOSGetNumInteriorRings_r(h, part);
        for (int i = 0; i < holes; ++i) self(self, GEOSGetInteriorRingN_r(h, part, i));
        return;
      }
      default: {
        int n = GEOSGetNumGeometries_r(h, part);
        for (int i = 0; i < n; ++i) self(self, GEOSGetGeometryN_r(h, part, i));
      }
    }
  };
  walk(walk, g);
  return box;
}

uint64_t geometry_bytes(const GEOSGeometry* g) {
  if (!g) return 0;
  GEOSContextHandle_t h = context();
  uint64_t total = 0;
  int n = GEOSGetNumGeometries_r(h, g);
  switch (GEOSGeomTypeId_r(h, g)) {
    case GEOS_MULTIPOINT:
      return sat_mul(16, uint64_t(n));
    case GEOS_MULTILINESTRING:
      for (int i = 0; i < n; ++i)
        total = sat_add(total, sat_add(24, sat_mul(16, coord_count(h, GEOSGetGeometryN_r(h, g, i)))));
      return total;
    case GEOS_MULTIPOLYGON:
      for (int i = 0; i < n; ++i) {
        const GEOSGeometry* poly = GEOSGetGeometryN_r(h, g, i);
        total = sat_add(total, sat_add(48, sat_mul(16, coord_count(h, GEOSGetExteriorRing_r(h, poly)))));
        int holes = GEOSGetNumInteriorRings_r(h, poly);
        if (holes > 0) total = sat_add(total, sat_mul(48, uint64_t(std::max(holes, 4))));
        for (int k = 0; k < holes; ++k)
          total = sat_add(total, sat_mul(16, coord_count(h, GEOSGetInteriorRingN_r(h, poly, k))));
      }
      return total;
    default:
      return 0;
  }
}

bool is_multipolygon(const GEOSGeometry* g) { return g && GEOSGeomTypeId_r(context(), g) == GEOS_MULTIPOLYGON; }
bool is_multiline(const GEOSGeometry* g) { return g && GEOSGeomTypeId_r(context(), g) == GEOS_MULTILINESTRING; }

bool meets(const Shape& a, const GEOSGeometry* b) {
  if (!a.geom || !b) return false;
  if (const auto* p = a.prep()) return GEOSPreparedIntersects_r(context(), p, b) == 1;
  return GEOSIntersects_r(context(), a.geom.get(), b) == 1;
}

bool meets(const GEOSGeometry* a, const GEOSGeometry* b) {
  return a && b && GEOSIntersects_r(context(), a, b) == 1;
}

bool contains(const Shape& a, const GEOSGeometry* b) {
  if (!a.geom || !b) return false;
  if (const auto* p = a.prep()) return GEOSPreparedContains_r(context(), p, b) == 1;
  return GEOSContains_r(context(), a.geom.get(), b) == 1;
}

bool contains(const GEOSGeometry* a, const GEOSGeometry* b) {
  return a && b && GEOSContains_r(context(), a, b) == 1;
}

std::optional<data::Point> feature_point(const data::Geometry& g) {
  if (const auto* mp = std::get_if<data::MultiPolygon>(&g)) {
    data::MultiPolygon kept;
    for (const auto& poly : mp->polygons)
      if (!poly.empty()) kept.polygons.push_back(poly);
    auto geo = to_mercator_geo(data::Geometry(std::move(kept)));
    if (!geo) return std::nullopt;
    GEOSContextHandle_t h = context();
    GeomPtr inside(GEOSPointOnSurface_r(h, geo.get()));
    double x = 0, y = 0;
    if (!inside || GEOSisEmpty_r(h, inside.get()) != 0 || !GEOSGeomGetX_r(h, inside.get(), &x) ||
        !GEOSGeomGetY_r(h, inside.get(), &y))
      return std::nullopt;
    return from_mercator(x, y);
  }
  return data::geometry::representative_point(g);
}

std::optional<data::Geometry> intersection(const GEOSGeometry* a, const GEOSGeometry* b) {
  if (!a || !b) return std::nullopt;
  GeomPtr cut(GEOSIntersection_r(context(), a, b));
  if (!cut) return std::nullopt;
  return to_stored(cut.get());
}

}  // namespace tolvane::analysis::geo
