#include "tiles/paint/lights.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::tiles {

namespace dem {
namespace {

template <class T>
T pick(const std::vector<T>& list, uint32_t i, T fallback) {
  if (list.size() > i) return list[i];
  if (!list.empty()) return list.back();
  return fallback;
}

}  // namespace

std::vector<HillshadeLight> hillshade_lights(const HillshadePaint& paint, uint32_t count) {
  constexpr double kRadians = 0.017453292519943295;
  std::vector<HillshadeLight> lights;
  lights.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    double azimuth = double(pick(paint.direction, i, 335.0f)) * kRadians;
    double altitude = std::clamp(double(pick(paint.altitude, i, 45.0f)), 0.0, 90.0) * kRadians;
    HillshadeLight l;
    l.x = std::sin(azimuth) * std::cos(altitude);
    l.y = std::cos(azimuth) * std::cos(altitude);
    l.z = l.flat = std::sin(altitude);
    l.shadow = pick(paint.shadow, i, 0xFF000000u);
    l.highlight = pick(paint.highlight, i, 0xFFFFFFFFu);
    lights.push_back(l);
  }
  return lights;
}

}  // namespace dem

namespace draw {

std::vector<Ring> rings_to_view(const std::vector<Ring>& rings, const ViewPlacement& p) {
  std::vector<Ring> out;
  out.reserve(rings.size());
  for (const auto& ring : rings) {
    Ring moved;
    moved.reserve(ring.size());
    for (auto [x, y] : ring) {
      float sx = x * p.scale, sy = y * p.scale;  // each product rounded to a float first
      moved.emplace_back(sx + p.offset_x, sy + p.offset_y);
    }
    out.push_back(std::move(moved));
  }
  return out;
}

}  // namespace draw

}  // namespace tolvane::tiles
