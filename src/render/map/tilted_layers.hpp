// Flat pictures laid into a tilted view: the ground is cut into depth strips,
// each drawn north-up at a resolution suited to its depth by `draw_flat`, and
// every device pixel of the view takes its colour from the strip its ground
// point falls in (bilinear), composited over what the view already holds.
// Raster and web tile layers reach tilted and globe views this way.
#pragma once

#include <functional>

#include "render/canvas.hpp"
#include "render/map/view.hpp"

namespace tolvane::render {

void draw_through_strips(Canvas& main, const RenderView& view,
                         const std::function<void(Canvas&, const RenderView&)>& draw_flat);

// The same for a globe view: one flat Web Mercator picture of the ground the
// globe shows (at most 4096 pixels a side), every device pixel on the sphere
// taking its colour from it.
void draw_onto_globe(Canvas& main, const RenderView& view,
                     const std::function<void(Canvas&, const RenderView&)>& draw_flat);

}  // namespace tolvane::render
