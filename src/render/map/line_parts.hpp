// Around the drawing of vector layers: which layers a view draws (with the
// polygon layers that mask them), multi-part lines stroked as one path on
// reused buffers, and the longest piece of a line visible on the screen.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "data/geometry/geometry.hpp"
#include "map/symbology/line_stroke.hpp"
#include "map/symbology/symbol.hpp"
#include "render/canvas.hpp"
#include "render/map/view.hpp"

namespace tolvane::map {
struct Map;
struct Layer;
}  // namespace tolvane::map

namespace tolvane::render {

// Adds the ids of the layers drawn at any of the scales (the first scale that
// admits a layer settles it), and for each the first polygon layer named by
// its mask (ASCII case ignored), whatever that layer's own visibility.
void layers_to_draw(std::unordered_set<std::uint32_t>& ids, const std::vector<map::Layer>& layers,
                    const map::Map& map, std::span<const double> scales);

// The buffers of the last line path drawn, kept for the next feature of a layer.
struct PathBuffers {
  std::optional<Path> kept;
};

// The feature's parts as one path, stroked with the layer's line strokes.
void draw_line_parts(PathBuffers& slot, const DrawContext& ctx, Canvas& canvas, std::span<const data::Line> parts,
                     const map::Symbol& symbol, std::span<const map::LineStroke> strokes);

// The longer of two screen polylines; a tie goes to the new one.
std::vector<PointF> longer_screen_line(std::vector<PointF> kept, std::vector<PointF> candidate);

// The longest visible piece of a line feature on the screen (logical pixels);
// parts outside a flat view's box are never projected.
std::optional<std::vector<PointF>> longest_visible_piece(std::span<const data::Line> parts, const DrawContext& ctx,
                                                         float width, float height);

}  // namespace tolvane::render
