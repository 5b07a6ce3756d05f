// Two small routines of the tile painter: the light sources of a hillshade
// paint, and polygon rings moved from tile units into view pixels.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tolvane::tiles {

namespace dem {

struct HillshadeLight {
  double x = 0, y = 0, z = 0, flat = 0;
  uint32_t shadow = 0xFF000000u, highlight = 0xFFFFFFFFu;  // ARGB
};

// The hillshade properties the lights are made from (degrees and ARGB colours).
struct HillshadePaint {
  std::vector<float> direction;
  std::vector<float> altitude;
  std::vector<uint32_t> shadow;
  std::vector<uint32_t> highlight;
};

std::vector<HillshadeLight> hillshade_lights(const HillshadePaint& paint, uint32_t count);

}  // namespace dem

namespace draw {

struct ViewPlacement {
  float offset_x = 0;
  float scale = 1;
  float offset_y = 0;
};
using Ring = std::vector<std::pair<float, float>>;

std::vector<Ring> rings_to_view(const std::vector<Ring>& rings, const ViewPlacement& placement);

}  // namespace draw

}  // namespace tolvane::tiles
