// The fast path for polygon layers made of pixel-sized cells (grids,
// fishnets): an axis-aligned rectangle of at most 2 device pixels a side is
// written straight into the pixmap with its exact area coverage instead of
// being built as a path and rasterised. Opaque colours, an upright flat view
// and a raster-only canvas only; anything else is left to the caller.
#pragma once

#include <cstdint>

#include "data/geometry/geometry.hpp"
#include "geom/extent.hpp"
#include "map/symbology/symbol.hpp"
#include "render/canvas.hpp"
#include "render/map/view.hpp"

namespace tolvane::render {

// The rectangle (device pixels, corners in any order) filled with `fill` at
// `coverage` (0..1) times its exact area per pixel, and its border band of
// `stroke_width` pixels centred on the edges in `stroke`; corners are taken
// to the nearest quarter pixel.
void fill_rect_exact(Canvas& canvas, float x0, float y0, float x1, float y1, float stroke_width, map::Rgba fill,
                     map::Rgba stroke, float coverage);

// True when the feature was drawn here; false: draw it the ordinary way.
bool draw_tiny_rect(const DrawContext& ctx, Canvas& canvas, const geom::Extent& box, const data::Geometry& g,
                    const map::Symbol& symbol);

}  // namespace tolvane::render
