// Painting a point-bin table: every cell once, in key order, filled on the
// Ember ramp by its log count (alpha 210) and outlined in the layer symbol's
// stroke colour (alpha 160).
#pragma once

#include "map/symbology/symbol.hpp"
#include "render/canvas.hpp"
#include "render/map/point_bins.hpp"

namespace tolvane::render {

void draw_point_bins(const BinTable& table, Canvas& canvas, const DrawContext& ctx, double size, bool hexagons,
                     const map::Symbol& style);

}  // namespace tolvane::render
