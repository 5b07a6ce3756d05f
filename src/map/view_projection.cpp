#include "map/view_projection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace tolvane::map {
namespace {

std::mutex g_ops_mutex;
ProjectionOps g_ops;

constexpr double kDeg = 0.017453292519943295;
constexpr double kRad = 57.29577951308232;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Projector {
  const MapProjection* proj;
  data::Point operator()(const data::Point& p) const {
    if (proj) {
      const auto& ops = projection_ops();
      if (ops.project_checked) {
        if (auto xy = ops.project_checked(*proj, p.x, p.y)) return {(*xy)[0], (*xy)[1]};
        return {kNaN, kNaN};
      }
    }
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {kNaN, kNaN};
    auto xy = web_mercator::forward(p.x, p.y);
    return {xy[0], xy[1]};
  }
  std::vector<data::Point> pts(const std::vector<data::Point>& in) const {
    std::vector<data::Point> out;
    out.reserve(in.size());
    for (const auto& p : in) out.push_back((*this)(p));
    return out;
  }
  data::Geometry operator()(const data::Geometry& g) const {
    return std::visit(
        [&](const auto& v) -> data::Geometry {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, data::Point>) {
            return (*this)(v);
          } else if constexpr (std::is_same_v<T, data::MultiPoint>) {
            return data::MultiPoint{pts(v.points)};
          } else if constexpr (std::is_same_v<T, data::MultiLineString>) {
            data::MultiLineString out;
            out.lines.reserve(v.lines.size());
            for (const auto& l : v.lines) out.lines.push_back(pts(l));
            return out;
          } else {
            data::MultiPolygon out;
            out.polygons.reserve(v.polygons.size());
            for (const auto& poly : v.polygons) {
              data::Polygon p;
              p.reserve(poly.size());
              for (const auto& r : poly) p.push_back(pts(r));
              out.polygons.push_back(std::move(p));
            }
            return out;
          }
        },
        g);
  }
};

}  // namespace

void install_projection_ops(const ProjectionOps& ops) {
  std::lock_guard lock(g_ops_mutex);
  g_ops = ops;
}

const ProjectionOps& projection_ops() { return g_ops; }

std::shared_ptr<const MapProjection> cached_projection(const ProjectionSetting& p) {
  if (p.kind != ProjectionSetting::Kind::Custom) return nullptr;
  const auto& ops = projection_ops();
  return ops.cached ? ops.cached(p) : nullptr;
}

namespace web_mercator {

XY forward(double lon, double lat) {
  lat = std::clamp(lat, -kMaxLat, kMaxLat);
  return {lon * kDeg * kWebMercatorRadius,
          std::log(std::tan(lat * kDeg * 0.5 + 0.7853981633974483)) * kWebMercatorRadius};
}

XY inverse(double x, double y) {
  return {x / kWebMercatorRadius * kRad,
          (2 * std::atan(std::exp(y / kWebMercatorRadius)) - 1.5707963267948966) * kRad};
}

double ground_factor(double y) {
  double phi = inverse(0, y)[1] * kDeg;
  double f = std::fabs(std::cos(phi));
  if (std::isnan(f)) return 0.01;
  return std::max(f, 0.01);
}

}  // namespace web_mercator

namespace view {

data::Geometry project_geometry(const data::Geometry& g, const MapProjection* proj) {
  return Projector{proj}(g);
}

std::optional<data::Geometry> split_for_view(const data::Geometry& g, const MapProjection* proj) {
  const auto& ops = projection_ops();
  if (ops.split_for_view) return ops.split_for_view(g, proj);
  return project_geometry(g, proj);
}

}  // namespace view
}  // namespace tolvane::map
