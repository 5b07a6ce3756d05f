// Small drawing routines the style painter and its layer drawers share.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "tiles/draw/surface.hpp"
#include "tiles/style/value.hpp"
#include "tiles/vector/mvt.hpp"

namespace tolvane::tiles::draw {

struct PixelRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// Each segment clipped on its own (Liang–Barsky); consecutive visible pieces
// joined when the next starts within 0.001 pixels of where the last ended.
std::vector<std::vector<PixelPoint>> clip_polyline(std::span<const PixelPoint> points, const PixelRect& rect);

// The first 32 values × max(width, 1), each at least 0.5; an odd count repeated once.
std::vector<float> dash_pattern(std::span<const float> values, float width);

// Channels / 255, alpha times the opacity clamped to 0..1; none for a NaN opacity.
std::optional<DrawColor> paint_color(style::Color color, float opacity);

// One box per feature (min x, min y, max x, max y in tile units), NaN points ignored.
using FeatureBox = std::array<float, 4>;
std::vector<FeatureBox> feature_bounds(const std::vector<mvt::Feature>& features);

// round(v) half away from zero, of v taken as a 32-bit float.
float round_pixel(double v);

}  // namespace tolvane::tiles::draw
