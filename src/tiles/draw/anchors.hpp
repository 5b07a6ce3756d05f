// Where labels and icons of one feature may stand: points, the pole of
// inaccessibility of areas, and repeated places along lines with a direction.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tiles/draw/surface.hpp"

namespace tolvane::tiles::draw {

struct Anchor {
  float x = 0, y = 0;
  std::optional<float> angle;  // radians, atan2(dy, dx) with y down
};

using PixelRing = std::vector<PixelPoint>;

// Signed distance to the nearest edge: positive inside (even-odd), negative outside.
float polygon_distance(PixelPoint p, std::span<const PixelRing> rings);

struct Pole {
  PixelPoint centre;
  float distance = 0;
};
std::optional<Pole> pole_of_inaccessibility(std::span<const PixelRing> rings, float pixel_ratio);

// The label window of half length `half` round distance x along the line, or none.
std::optional<Anchor> line_label_anchor(std::span<const PixelPoint> line, std::span<const float> cumulative, float total,
                                        float half, float max_turn, float x);

// Estimated width of a label in ems per character rules (bold 5% wider), before letter spacing.
float label_width_ems(std::string_view text);

}  // namespace tolvane::tiles::draw
