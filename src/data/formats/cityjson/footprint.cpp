#include "data/formats/cityjson/footprint.hpp"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace tolvane::data::footprint {
namespace {

constexpr double kMaxMagnitude = 1e150;
constexpr uint64_t kMaxWork = 50'000;

bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxMagnitude; }

// A GEOS context for one union; errors are reported through null results.
struct Geos {
  GEOSContextHandle_t h = GEOS_init_r();
  Geos() = default;
  Geos(const Geos&) = delete;
  Geos& operator=(const Geos&) = delete;
  ~Geos() { GEOS_finish_r(h); }
  struct Del {
    GEOSContextHandle_t h;
    void operator()(GEOSGeometry* g) const {
      if (g) GEOSGeom_destroy_r(h, g);
    }
  };
  using Ptr = std::unique_ptr<GEOSGeometry, Del>;
  Ptr own(GEOSGeometry* g) const { return Ptr(g, Del{h}); }

  GEOSGeometry* ring(const Ring& r) const {
    auto* seq = GEOSCoordSeq_create_r(h, unsigned(r.size()), 2);
    if (!seq) return nullptr;
    for (size_t i = 0; i < r.size(); ++i) GEOSCoordSeq_setXY_r(h, seq, unsigned(i), r[i].x, r[i].y);
    return GEOSGeom_createLinearRing_r(h, seq);
  }
  GEOSGeometry* polygon(const Polygon& p) const {
    if (p.empty() || p[0].size() < 4) return nullptr;
    GEOSGeometry* shell = ring(p[0]);
    if (!shell) return nullptr;
    std::vector<GEOSGeometry*> holes;
    for (size_t i = 1; i < p.size(); ++i)
      if (p[i].size() >= 4)
        if (auto* r = ring(p[i])) holes.push_back(r);
    return GEOSGeom_createPolygon_r(h, shell, holes.data(), unsigned(holes.size()));
  }
  Ring read_ring(const GEOSGeometry* g) const {
    Ring out;
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, g);
    unsigned n = 0;
    if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &n)) return out;
    out.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      double x = 0, y = 0;
      GEOSCoordSeq_getXY_r(h, seq, i, &x, &y);
      out.push_back({x, y});
    }
    return out;
  }
  void collect(const GEOSGeometry* g, MultiPolygon& out) const {
    int type = GEOSGeomTypeId_r(h, g);
    if (type == GEOS_POLYGON) {
      if (GEOSisEmpty_r(h, g) == 1) return;
      Polygon p;
      p.push_back(read_ring(GEOSGetExteriorRing_r(h, g)));
      int holes = GEOSGetNumInteriorRings_r(h, g);
      for (int i = 0; i < holes; ++i) p.push_back(read_ring(GEOSGetInteriorRingN_r(h, g, i)));
      out.polygons.push_back(std::move(p));
    } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
      int n = GEOSGetNumGeometries_r(h, g);
      for (int i = 0; i < n; ++i) collect(GEOSGetGeometryN_r(h, g, i), out);
    }
  }
};

std::optional<MultiPolygon> unite(const std::vector<Polygon>& plans) {
  Geos geos;
  std::vector<GEOSGeometry*> parts;
  parts.reserve(plans.size());
  for (const auto& p : plans) {
    GEOSGeometry* g = geos.polygon(p);
    if (!g) continue;
    if (GEOSisValid_r(geos.h, g) != 1) {
      GEOSGeometry* fixed = GEOSMakeValid_r(geos.h, g);
      GEOSGeom_destroy_r(geos.h, g);
      if (!fixed) continue;
      g = fixed;
    }
    parts.push_back(g);
  }
  if (parts.empty()) return std::nullopt;
  auto collection =
      geos.own(GEOSGeom_createCollection_r(geos.h, GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size())));
  if (!collection) return std::nullopt;
  auto united = geos.own(GEOSUnaryUnion_r(geos.h, collection.get()));
  if (!united) return std::nullopt;
  MultiPolygon out;
  geos.collect(united.get(), out);
  if (out.polygons.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Polygon> face_polygon(const Face& face, double scale) {
  if (face.empty() || face[0].size() < 3) return std::nullopt;
  {
    const Ring3& outer = face[0];
    const P3 o = outer[0];
    std::vector<P3> t;
    t.reserve(outer.size());
    for (const auto& p : outer) t.push_back({p[0] - o[0], p[1] - o[1], p[2] - o[2]});
    double nx = 0, ny = 0, nz = 0, a2 = 0, g = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      const P3& P = t[i];
      const P3& Q = t[(i + 1) % t.size()];
      nx += (P[1] - Q[1]) * (P[2] + Q[2]);
      ny += (P[2] - Q[2]) * (P[0] + Q[0]);
      nz += (P[0] - Q[0]) * (P[1] + Q[1]);
      a2 += P[0] * Q[1] - P[1] * Q[0];
      double len = std::hypot(Q[0] - P[0], Q[1] - P[1]);
      if (!std::isnan(len)) g = std::max(g, len);
    }
    double n = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(n > 0)) return std::nullopt;
    if (!(std::fabs(nz) / n > 0.05)) return std::nullopt;
    if (!(g > 0)) return std::nullopt;
    if (!(std::fabs(a2) / g > scale * 0.0001)) return std::nullopt;
  }
  Polygon out;
  out.reserve(face.size());
  for (const auto& r : face) {
    Ring ring;
    ring.reserve(r.size() + 1);
    for (const auto& p : r) ring.push_back({p[0], p[1]});
    if (!ring.empty()) {
      const Point& a = ring.front();
      const Point& b = ring.back();
      if (ring.size() == 1 || !(a.x == b.x && a.y == b.y)) ring.push_back(a);
    }
    out.push_back(std::move(ring));
  }
  return out;
}

std::optional<Ring> convex_hull(std::vector<Point> pts) {
  std::sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 3) return std::nullopt;
  auto cross = [](const Point& o, const Point& a, const Point& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  std::vector<Point> h(2 * pts.size());
  size_t k = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
    h[k++] = pts[i];
  }
  for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], pts[i - 1]) <= 0) --k;
    h[k++] = pts[i - 1];
  }
  h.resize(k);  // closed: the last point is the first
  if (h.size() < 4) return std::nullopt;
  double a = 0;
  for (size_t i = 0; i + 1 < h.size(); ++i) a += h[i].x * h[i + 1].y - h[i + 1].x * h[i].y;
  if (!(std::fabs(a) > 0)) return std::nullopt;
  return h;
}

Result from_faces(const std::vector<Face>& faces, bool over_cap, const std::vector<const std::vector<P3>*>& points,
                  uint64_t& budget) {
  for (const auto& f : faces)
    for (const auto& r : f)
      for (const auto& p : r)
        if (!usable(p[0]) || !usable(p[1])) return {};
  bool no_merge = over_cap;
  double minx = std::numeric_limits<double>::infinity(), miny = minx, maxx = -minx, maxy = -minx;
  for (const auto* list : points) {
    for (const auto& p : *list) {
      if (!usable(p[0]) || !usable(p[1])) return {};
      if (!usable(p[2])) no_merge = true;
      minx = std::min(minx, p[0]);
      maxx = std::max(maxx, p[0]);
      miny = std::min(miny, p[1]);
      maxy = std::max(maxy, p[1]);
    }
  }
  double extent = std::max(maxx - minx, maxy - miny);
  if (!std::isfinite(extent)) return {};

  std::vector<Polygon> plans;
  uint64_t vertices = 0;
  for (const auto& f : faces) {
    if (auto p = face_polygon(f, extent)) {
      for (const auto& r : *p) vertices += r.size();
      plans.push_back(std::move(*p));
    }
  }
  uint64_t work = std::max<uint64_t>(plans.size(), vertices / 5);
  if (!plans.empty() && work <= kMaxWork && !no_merge && budget >= work) {
    budget -= work;
    if (auto united = unite(plans)) return {std::move(united), How::Merged};
  }
  std::vector<Point> plan_points;
  for (const auto* list : points)
    for (const auto& p : *list) plan_points.push_back({p[0], p[1]});
  auto hull = convex_hull(std::move(plan_points));
  if (!hull) return {};
  How how = !plans.empty() || no_merge ? How::NotMerged : How::NoFacesFromAbove;
  MultiPolygon mp;
  mp.polygons.push_back(Polygon{std::move(*hull)});
  return {std::move(mp), how};
}

}  // namespace tolvane::data::footprint
