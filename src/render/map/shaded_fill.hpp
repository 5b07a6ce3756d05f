// Gradient and shapeburst fill layers, drawn one polygon part at a time so
// that every island of a multi-part feature is shaded in its own box.
// Gradients go to the rasteriser (or, on a recording canvas, stay vector
// gradients where the documents can hold them); shapebursts shade by a
// distance field whose cost per frame is bounded by a shared work counter.
#pragma once

#include <functional>
#include <optional>

#include "data/geometry/geometry.hpp"
#include "map/symbology/fill.hpp"
#include "render/canvas.hpp"
#include "render/map/view.hpp"

namespace tolvane::render {

// Distance-field pixels a frame computes before shapebursts go coarse.
inline constexpr float kShapeburstFrameWork = 16'000'000;

struct ShadedFillContext {
  // The depth in pixels of the whole part (holes ignored when asked), for a
  // shapeburst whose working region had to be cut; none when unknown.
  std::function<std::optional<float>(bool ignore_holes)> deepest;
  const Path* path = nullptr;      // the part's device path
  float* work = nullptr;           // the frame's distance-field pixel count
  std::optional<RectF> part_box;   // screen box of the projected outer ring
  std::optional<RectF> clip;       // the guard rectangle the path was clipped to
  std::optional<PointF> centroid;  // area centroid of the outer ring, pixels
};

// True when the layer is a gradient or a shapeburst (drawn or not), false
// for every other pattern (nothing drawn). `colour` is the colour the ramp
// starts from; `symbol_scale` turns points into pixels.
bool draw_shaded_fill(Canvas& canvas, const ShadedFillContext& sctx, const data::Polygon& part,
                      const DrawContext& ctx, const map::FillLayer& layer, map::Rgba colour, float symbol_scale);

}  // namespace tolvane::render
