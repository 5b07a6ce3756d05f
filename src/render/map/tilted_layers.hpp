// Flat pictures laid into a tilted view: the ground is cut into depth strips,
// each drawn north-up at a resolution suited to its depth by `draw_flat`, and
// every device pixel of the view takes its colour from the strip its ground
// point falls in (bilinear), composited over what the view already holds.
// Raster and web tile layers reach tilted and globe views this way.
#pragma once

#include <array>
#include <functional>
#include <optional>

#include "render/canvas.hpp"
#include "render/map/view.hpp"

namespace tolvane::render {

void draw_through_strips(Canvas& main, const RenderView& view,
                         const std::function<void(Canvas&, const RenderView&)>& draw_flat);

// The same for a globe view: one flat Web Mercator picture of the ground the
// globe shows (at most 4096 pixels a side), every device pixel on the sphere
// taking its colour from it.
// The Web Mercator box (x0, y0, x1, y1) of the ground a globe view shows on
// screen; longitudes are taken within half a turn of the view centre, so the
// box may reach past the antimeridian. None when no pixel meets the sphere.
std::optional<std::array<double, 4>> globe_ground_box(const RenderView& view);

void draw_onto_globe(Canvas& main, const RenderView& view,
                     const std::function<void(Canvas&, const RenderView&)>& draw_flat);

}  // namespace tolvane::render
