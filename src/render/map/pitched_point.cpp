#include "render/map/pitched_point.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::render {

std::optional<PitchedPlacement> pitched_point_placement(double x, double y, double z, const PitchedView& v,
                                                        double width, double height) {
  constexpr double kDeg = 0.017453292519943295;
  const bool perspective = std::isfinite(v.pitch) && v.pitch >= 1e-6 && std::isfinite(height) && height > 0;
  double b = std::isfinite(v.bearing) && v.bearing != 0 ? v.bearing * kDeg : 0.0;
  double cb = std::cos(b), sb = std::sin(b);
  double dx = (x - v.center_x) / v.resolution, dy = (v.center_y - y) / v.resolution;
  double sy = dy * cb - dx * sb, sx = dx * cb + dy * sb;
  double F, sp = 0, cp = 1, g = 1;
  if (perspective) {
    double p = std::min(v.pitch, 85.0) * kDeg;
    sp = std::sin(p);
    cp = std::cos(p);
    F = (height / 2) / 0.3333333333333333;
    double ground = F - sy * sp;
    if (!(ground > 0.05 * F)) return std::nullopt;
    g = F / ground;
  } else {
    F = std::max(height, 1.0) / 2 / 0.3333333333333333;
  }
  if (!(16 * g >= 1)) return std::nullopt;
  double hz = std::clamp(z / std::max(v.resolution, 1e-9), -1e7, 1e7);
  if (std::isnan(hz)) hz = 0;
  double depth = F - sy * sp - hz * cp;
  if (!(depth > 0.05 * F)) return std::nullopt;
  PitchedPlacement out;
  out.x = width / 2 + F * sx / depth;
  out.y = height / 2 + F * (sy * cp - hz * sp) / depth;
  if (!std::isfinite(out.x) || !std::isfinite(out.y)) return std::nullopt;
  out.scale = std::clamp(g, 0.25, 2.0);
  double J = std::clamp((1 / g - 8) * 0.125, 0.0, 1.0);
  out.fade = J * J * (3 - 2 * J);
  return out;
}

}  // namespace tolvane::render
