#include "analysis/tools/features/points_and_hulls.hpp"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "data/geometry/helpers.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

constexpr double kR = 6378137.0;
constexpr double kMaxLat = 85.05112878;

data::Point to_mercator(const data::Point& p) {
  double lat = std::clamp(p.y, -kMaxLat, kMaxLat);
  return {p.x * M_PI / 180 * kR, std::log(std::tan(M_PI / 4 + lat * M_PI / 360)) * kR};
}
data::Point from_mercator(double x, double y) {
  return {x / kR * 180 / M_PI, (2 * std::atan(std::exp(y / kR)) - M_PI / 2) * 180 / M_PI};
}

// One GEOS context per call; geometries are owned by small RAII holders.
struct Geos {
  GEOSContextHandle_t h = GEOS_init_r();
  ~Geos() { GEOS_finish_r(h); }
  struct Del {
    GEOSContextHandle_t h;
    void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(h, g); }
  };
  using Ptr = std::unique_ptr<GEOSGeometry, Del>;
  Ptr own(GEOSGeometry* g) const { return Ptr(g, Del{h}); }

  GEOSGeometry* ring(const data::Ring& r) const {
    // Closed on the way in when the stored ring is not.
    size_t n = r.front() == r.back() ? r.size() : r.size() + 1;
    auto* seq = GEOSCoordSeq_create_r(h, unsigned(n), 2);
    for (size_t i = 0; i < n; ++i) {
      auto m = to_mercator(r[i % r.size()]);
      GEOSCoordSeq_setXY_r(h, seq, unsigned(i), m.x, m.y);
    }
    return GEOSGeom_createLinearRing_r(h, seq);
  }
  Ptr multipolygon(const data::MultiPolygon& mp) const {
    std::vector<GEOSGeometry*> polys;
    for (const auto& poly : mp.polygons) {
      if (poly.empty() || poly[0].size() < 3) continue;
      GEOSGeometry* shell = ring(poly[0]);
      if (!shell) continue;
      std::vector<GEOSGeometry*> holes;
      for (size_t i = 1; i < poly.size(); ++i)
        if (poly[i].size() >= 3)
          if (auto* hr = ring(poly[i])) holes.push_back(hr);
      if (auto* pg = GEOSGeom_createPolygon_r(h, shell, holes.data(), unsigned(holes.size()))) polys.push_back(pg);
    }
    if (polys.empty()) return own(nullptr);
    return own(GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polys.data(), unsigned(polys.size())));
  }
  // The coordinates of a GEOS geometry, back in longitude and latitude.
  std::vector<data::Point> coords(const GEOSGeometry* g) const {
    std::vector<data::Point> out;
    GEOSGeometry* pts = GEOSGeom_extractUniquePoints_r(h, g);
    if (!pts) return out;
    int n = GEOSGetNumGeometries_r(h, pts);
    for (int i = 0; i < n; ++i) {
      double x = 0, y = 0;
      const GEOSGeometry* p = GEOSGetGeometryN_r(h, pts, i);
      GEOSGeomGetX_r(h, p, &x);
      GEOSGeomGetY_r(h, p, &y);
      out.push_back(from_mercator(x, y));
    }
    GEOSGeom_destroy_r(h, pts);
    return out;
  }
};

void all_coords(const data::Geometry& g, std::vector<data::Point>& out) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, data::Point>) out.push_back(x);
        else if constexpr (std::is_same_v<T, data::MultiPoint>) out.insert(out.end(), x.points.begin(), x.points.end());
        else if constexpr (std::is_same_v<T, data::MultiLineString>)
          for (const auto& l : x.lines) out.insert(out.end(), l.begin(), l.end());
        else
          for (const auto& poly : x.polygons)
            for (const auto& r : poly) out.insert(out.end(), r.begin(), r.end());
      },
      g);
}

std::optional<data::Geometry> hull_of(const Geos& geos, const std::vector<data::Point>& pts) {
  std::vector<GEOSGeometry*> points;
  for (const auto& p : pts) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    auto m = to_mercator(p);
    points.push_back(GEOSGeom_createPointFromXY_r(geos.h, m.x, m.y));
  }
  if (points.empty()) return std::nullopt;
  auto mp = geos.own(GEOSGeom_createCollection_r(geos.h, GEOS_MULTIPOINT, points.data(), unsigned(points.size())));
  if (!mp) return std::nullopt;
  auto hull = geos.own(GEOSConvexHull_r(geos.h, mp.get()));
  if (!hull) return std::nullopt;
  data::Ring ring;
  if (GEOSGeomTypeId_r(geos.h, hull.get()) == GEOS_POLYGON) {
    const GEOSGeometry* shell = GEOSGetExteriorRing_r(geos.h, hull.get());
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(geos.h, shell);
    unsigned n = 0;
    GEOSCoordSeq_getSize_r(geos.h, seq, &n);
    for (unsigned i = 0; i < n; ++i) {
      double x = 0, y = 0;
      GEOSCoordSeq_getXY_r(geos.h, seq, i, &x, &y);
      ring.push_back(from_mercator(x, y));
    }
  } else {
    // A hull of one point or of points on one line has no area: kept as a flat ring.
    ring = geos.coords(hull.get());
    if (!ring.empty()) ring.push_back(ring.front());
  }
  return data::Geometry(data::MultiPolygon{{{ring}}});
}

ToolOutcome layer_result(data::Dataset out, std::string message) {
  ToolResult r;
  r.output.kind = ToolResultOutput::Kind::Layer;
  r.output.dataset = std::move(out);
  r.messages.push_back(std::move(message));
  return r;
}

}  // namespace

ToolOutcome feature_to_point(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  data::Dataset out = output_like(ds, output_name(params, ds.name + "_Points"), data::GeometryKind::Point);
  Geos geos;
  for (uint64_t r : selected_records(provider, params, "input", ds)) {
    const auto& f = ds.features()[r];
    std::optional<data::Geometry> point;
    if (f.geometry) {
      if (const auto* mp = std::get_if<data::MultiPolygon>(&*f.geometry)) {
        if (auto g = geos.multipolygon(*mp)) {
          auto inside = geos.own(GEOSPointOnSurface_r(geos.h, g.get()));
          double x = 0, y = 0;
          if (inside && !GEOSisEmpty_r(geos.h, inside.get()) && GEOSGeomGetX_r(geos.h, inside.get(), &x) &&
              GEOSGeomGetY_r(geos.h, inside.get(), &y))
            point = data::Geometry(from_mercator(x, y));
        }
      } else if (auto p = data::geometry::representative_point(*f.geometry)) {
        point = data::Geometry(*p);
      }
    }
    out.push_feature(std::move(point), f.attrs);
  }
  auto n = out.size();
  return layer_result(std::move(out), fmt::format("Feature To Point: {} points", n));
}

ToolOutcome convex_hull(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  bool each = get_text(params, "group") == "None";
  std::string name = output_name(params, ds.name + "_Hull");
  Geos geos;
  auto records = selected_records(provider, params, "input", ds);
  data::Dataset out;
  if (each) {
    out = output_like(ds, name, data::GeometryKind::Polygon);
    for (uint64_t r : records) {
      const auto& f = ds.features()[r];
      if (!f.geometry) continue;
      std::vector<data::Point> pts;
      all_coords(*f.geometry, pts);
      if (auto hull = hull_of(geos, pts)) out.push_feature(std::move(hull), f.attrs);
    }
  } else {
    out = data::Dataset(name, data::GeometryKind::Polygon, {{"count", data::FieldType::Integer, std::nullopt}});
    std::vector<data::Point> pts;
    for (uint64_t r : records)
      if (const auto& g = ds.features()[r].geometry) all_coords(*g, pts);
    if (auto hull = hull_of(geos, pts)) out.push_feature(std::move(hull), {data::Value(int64_t(ds.size()))});
  }
  auto n = out.size();
  return layer_result(std::move(out), fmt::format("Minimum Bounding Geometry: {} hulls", n));
}

}  // namespace tolvane::analysis::gp_tools
