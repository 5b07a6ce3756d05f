#include "map/view_projection.hpp"

#include <algorithm>
#include <cmath>

#include "map/antimeridian/split.hpp"

namespace tolvane::map {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kRad = 57.29577951308232;

}  // namespace

std::shared_ptr<const MapProjection> cached_projection(const ProjectionSetting& p) {
  if (p.kind != ProjectionSetting::Kind::Custom) return nullptr;
  return MapProjection::cached(p.text);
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
  double phi = inverse(0, y).second * kDeg;
  double f = std::fabs(std::cos(phi));
  if (std::isnan(f)) return 0.01;
  return std::max(f, 0.01);
}

}  // namespace web_mercator

namespace view {

data::Geometry project_geometry(const data::Geometry& g, const MapProjection* proj) {
  return projection::project_geometry_for_view(g, proj);
}

std::optional<data::Geometry> split_for_view(const data::Geometry& g, const MapProjection* proj) {
  if (proj || std::holds_alternative<data::Point>(g)) return MapProjection::split_for_view(proj, g);
  // Web Mercator tears at 180 degrees as well: a line or ring that crosses it
  // is cut there so that it does not sweep across the whole map.
  auto no_margin = [](double) { return 0.0; };
  return MapProjection::split_for_view(nullptr, antimeridian::split_geometry(g, 0, no_margin));
}

}  // namespace view
}  // namespace tolvane::map
