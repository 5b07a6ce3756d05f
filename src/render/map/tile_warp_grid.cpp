#include "render/map/tile_warp_grid.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "map/projection/map_projection.hpp"

namespace tolvane::render {

namespace {
constexpr double kEarthRadius = 6378137.0;
constexpr double kMaxLat = 85.05112878;
constexpr double kDeg = std::numbers::pi / 180;
}  // namespace

GridNode grid_node_to_mercator(int column, int row, const GridInputs& in) {
  const double x = column * double(in.canvas_width) / kWarpGridCells / in.pixel_ratio;
  const double y = row * double(in.canvas_height) / kWarpGridCells / in.pixel_ratio;
  double lon = 0, lat = 0;
  if (in.globe) {
    auto ll = map::globe::screen_to_lon_lat(*in.globe, x, y);
    if (!ll) return {};
    std::tie(lon, lat) = *ll;
  } else if (in.camera) {
    const GridCameraView& v = *in.camera;
    const double u = x - v.width / 2, w = y - v.height / 2;
    double sx = u, sy = w;
    if (v.height > 0 && std::isfinite(v.height) && std::isfinite(v.tilt) && v.tilt >= 1e-6) {
      const double p = std::min(v.tilt, 85.0) * kDeg;
      const double f = 1.5 * v.height;
      const double m = w * std::sin(p) + f * std::cos(p);
      bool far = true;
      if (m > 0) {
        const double ty = w * f / m;
        const double depth = f - std::sin(p) * ty;
        if (depth <= 16 * f) {
          const double tx = u * depth / f;
          if (!std::isnan(tx) && !std::isnan(ty)) {
            sx = tx, sy = ty;
            far = false;
          }
        }
      }
      if (far) {
        sx = 16 * u;
        sy = -15 * f / std::sin(p);
      }
    }
    if (v.rotation != 0 && std::isfinite(v.rotation)) {
      const double r = v.rotation * kDeg, c = std::cos(r), s = std::sin(r);
      const double dx = sx * c - sy * s, dy = sy * c + sx * s;
      sx = dx, sy = dy;
    }
    const double mx = v.centre_x + sx * v.resolution, my = v.centre_y - sy * v.resolution;
    if (v.projection) {
      auto ll = v.projection->inverse(mx, my);
      if (!ll) return {};
      std::tie(lon, lat) = *ll;
    } else {
      if (!std::isfinite(mx) || !std::isfinite(my)) return {};
      lon = mx / kEarthRadius / kDeg;
      lat = (2 * std::atan(std::exp(my / kEarthRadius)) - std::numbers::pi / 2) / kDeg;
    }
  } else {
    return {};
  }
  if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lat) > 90) return {};
  lon += 360 * std::round((in.reference_longitude - lon) / 360);  // halves away from zero
  lat = std::clamp(lat, -kMaxLat, kMaxLat);
  return GridNode{true, lon * kDeg * kEarthRadius, std::log(std::tan(lat * kDeg * 0.5 + std::numbers::pi / 4)) * kEarthRadius};
}

}  // namespace tolvane::render
