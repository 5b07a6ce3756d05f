#include "render/map/screen_to_map.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "map/globe_camera.hpp"
#include "map/projection/map_projection.hpp"

namespace tolvane::render {

std::pair<double, double> screen_to_map(const RenderView& v, double sx, double sy) {
  double w = v.width, h = v.height;
  double dx = sx - w / 2, dy = sy - h / 2;
  double gx = dx, gy = dy;
  if (std::isfinite(h) && h > 0 && std::isfinite(v.pitch) && v.pitch >= 1e-6) {
    double q = std::min(v.pitch, 85.0) * std::numbers::pi / 180;
    double c = std::cos(q), s = std::sin(q), f = (h / 2) / (1.0 / 3.0);
    double den = dy * s + c * f;
    bool done = false;
    if (den > 0) {
      double t = dy * f / den, e = f - s * t;
      if (e <= 16 * f) {
        gx = dx * e / f;
        gy = t;
        done = true;
      }
    }
    if (!done) {
      if (s > 0) {
        gx = 16 * dx;
        gy = -15 * f / s;
      } else {
        gx = dx;
        gy = -h / 2;
      }
    }
  }
  double b = std::isfinite(v.bearing) ? v.bearing * std::numbers::pi / 180 : 0.0;
  double cb = std::cos(b), sb = std::sin(b);
  return {(gx * cb - gy * sb) * v.resolution + v.center_x, v.center_y - (gy * cb + gx * sb) * v.resolution};
}

std::optional<std::pair<double, double>> screen_to_lon_lat(const RenderView& v, const map::MapProjection* projection,
                                                           double px, double py) {
  double k = v.pixel_ratio;
  if (v.globe) return map::globe::screen_to_lon_lat(*v.globe, px / k, py / k);
  auto [x, y] = screen_to_map(v, px / k, py / k);
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  if (projection) return projection->inverse(x, y);
  constexpr double kR = 6378137.0;
  return std::pair{x / kR * 180 / std::numbers::pi, (2 * std::atan(std::exp(y / kR)) - std::numbers::pi / 2) * 180 / std::numbers::pi};
}

}  // namespace tolvane::render
