#include "geom/sphere_area.hpp"

#include <cmath>
#include <numbers>

namespace tolvane::geom {

double sphere_polygon_area(std::span<const std::array<double, 2>> ring) {
  if (ring.size() < 3) return 0;
  constexpr double kRadius = 6371008.8;
  constexpr double kRad = std::numbers::pi / 180.0;
  double sum = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const auto& a = ring[i];
    const auto& b = ring[(i + 1) % ring.size()];
    double d = b[0] - a[0];
    if (std::fabs(d) > 180 && std::fabs(d) < 360) {
      d = std::fmod(d + 180, 360.0);
      if (d < 0) d += 360;
      d -= 180;
    }
    sum += d * kRad * (2 + std::sin(a[1] * kRad) + std::sin(b[1] * kRad));
  }
  return std::fabs(sum * kRadius * kRadius / 2);
}

}  // namespace tolvane::geom
