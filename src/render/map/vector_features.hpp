// The feature-by-feature drawing of a vector layer: culling by box before any
// symbol work (points whose marks reach into the view are kept), each
// feature's own style from the symbology (class, data-defined size, colours,
// width and angle, marker rotation), sub-pixel dots and the tiny-cell fast
// path, markers, strokes with marks along lines, fill stacks, stroke levels
// drawn level by level after all features, and the selection highlight.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "map/layer.hpp"
#include "map/symbology/symbol_by.hpp"
#include "render/canvas.hpp"
#include "render/map/layer_drawing.hpp"

namespace tolvane::render {

struct FeatureWalk {
  const map::Layer* layer = nullptr;
  const map::GeometryList* geometries = nullptr;  // view coordinates, one per feature
  const map::BoxList* boxes = nullptr;            // cached boxes; may be shorter or absent
  const std::vector<uint8_t>* mask = nullptr;     // features that take part
  const map::StyleContext* style = nullptr;       // compiled once per layer and pass
  bool direct = true;                             // drawing straight into the frame
  // A measured detail piece: `geometries` is not used; each feature of the
  // layer is thinned as the piece would hold it, a block at a time, with its
  // box (never with stroke levels, which keep lines until all are drawn).
  const map::DetailPiece* measured = nullptr;
};

// Whether the layer, or any class of its renderer, has strokes / fill layers of its own.
bool renderer_has_strokes(const map::Renderer& r);
bool renderer_has_fills(const map::Renderer& r);

// Steps through the features; fails only on fills this renderer cannot draw.
std::expected<void, std::string> draw_features(const LayerDrawContext& lc, const FeatureWalk& walk, Canvas& target);

// The highlight of the selected features, drawn with their own style and angle.
void draw_selected_features(const LayerDrawContext& lc, const FeatureWalk& walk, std::span<const uint64_t> selection,
                            Canvas& main);

// Deposits the dot of a line or polygon smaller than a pixel; false when the
// feature is too large for a dot and must be drawn as a path.
bool draw_sub_pixel_feature(const DrawContext& ctx, Canvas& canvas, const geom::Extent& box, bool polygon,
                            const map::Symbol& symbol, map::Rgba dot_colour);

}  // namespace tolvane::render
