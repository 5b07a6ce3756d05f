// A polygon feature drawn with its stack of fill layers, bottom first (solid
// colours, hatch and dots patterns fixed to the map, gradients and
// shapebursts shaded part by part), then its outline.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "data/geometry/geometry.hpp"
#include "map/symbology/fill.hpp"
#include "map/symbology/symbol.hpp"
#include "render/canvas.hpp"
#include "render/map/view.hpp"

namespace tolvane::render {

std::expected<void, std::string> draw_layered_polygon(const DrawContext& ctx, Canvas& canvas,
                                                      const data::MultiPolygon& polygon, const map::Symbol& symbol,
                                                      std::span<const map::FillLayer> fills);

}  // namespace tolvane::render
