// Plain labels drawn upright on a canvas: background box, halo and lines of
// text placed by the item's anchor and line alignment. On a recording canvas
// the text stays glyph runs and the halo vector paths; otherwise everything
// goes into pixels. Callers may draw in two passes (0: backgrounds and halos,
// 1: letters; any other value draws everything).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "render/canvas.hpp"
#include "render/text/item.hpp"

namespace tolvane::render::text {

void draw_label(Canvas& canvas, const TextItem& item, float scale, int pass);
std::pair<float, float> background_reach(const TextItem& item);
std::optional<RectF> background_box(const TextItem& item);
void draw_background(Canvas& canvas, const TextItem& item, float scale);
std::optional<Path> outline_path_default(std::string_view line, float cx, float cy, float pixel_size, bool bold);
void paint_halo_path(Canvas& canvas, const Path& path, float radius, std::uint32_t color);
std::vector<float> halo_coverage(const Pixmap& scratch, float radius);
void draw_default_with_halo(Canvas& canvas, std::string_view text, float x, float y, float pixel_size,
                            std::uint32_t color, bool bold, bool x_is_centre, bool halo);
// Draws an item through draw_label with every pass, turned when its angle is a
// finite number of magnitude above 0.001 radians.
void draw_text(Canvas& canvas, const TextItem& item, float scale);
// A rectangle with corners rounded by a radius limited to half its sides; none for a radius not above 0.
std::optional<Path> rounded_rect_path(RectF r, float radius);

}  // namespace tolvane::render::text
