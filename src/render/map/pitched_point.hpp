// Where a point with a height stands in a pitched view: its screen position,
// how much it is magnified there and how far it has faded toward the horizon.
// Points too near the camera or too far away have no placement.
#pragma once

#include <optional>

namespace tolvane::render {

struct PitchedPlacement {
  double x = 0, y = 0;  // CSS pixels
  double scale = 1;     // ground magnification, 0.25..2
  double fade = 0;      // 0 up close, 1 where the ground is 16 times smaller
};

struct PitchedView {
  double center_x = 0, center_y = 0, resolution = 1, bearing = 0, pitch = 0;
};

std::optional<PitchedPlacement> pitched_point_placement(double x, double y, double z, const PitchedView& view,
                                                        double width, double height);

}  // namespace tolvane::render
