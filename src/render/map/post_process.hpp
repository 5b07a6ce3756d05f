// The map's view effects applied in place to a finished frame's pixmap:
// day and night shading, tilt-shift blur, edge lines, weather, and a colour
// stage (brightness, contrast, saturation, sepia, vignette, grain, colour
// vision simulation). Weather and grain depend only on the picture size, so
// the same size gives the same pattern every frame. Stars are not drawn here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "map/map.hpp"
#include "render/pixmap.hpp"

namespace tolvane::render {

enum class ColourVision : uint8_t { Normal, Protanopia, Deuteranopia, Tritanopia, Achromatopsia };

// Whether a flat frame needs post-processing: an effect other than the stars
// (which only show around the globe) or a colour vision simulation.
bool flat_effects_active(const map::ViewEffects& e, ColourVision vision);

// Longitude and latitude in degrees of a device pixel; none off the ground.
using PixelLonLat = std::function<std::optional<std::pair<double, double>>(double x, double y)>;

// Darkness 0 (day) .. 0.6 (night) per sample (c x step, r x step), row by row.
std::vector<float> daylight_darkness_grid(uint32_t cols, uint32_t rows, uint32_t step, const PixelLonLat& where,
                                          double time, double day_of_year);

void post_process(Pixmap& pixmap, const map::ViewEffects& effects, ColourVision vision, const PixelLonLat& where);

}  // namespace tolvane::render
