// What the frame's user does with placed labels: icons drawn upright into
// the picture, and texts handed to the text drawing as text items (sizes in
// points, positions in logical pixels); turned texts are drawn upright apart
// and turned into place.
#pragma once

#include "render/canvas.hpp"
#include "render/map/labels.hpp"
#include "render/text/item.hpp"

namespace tolvane::render {

// Nothing is drawn for a non-finite position or scale or an empty image.
void draw_label_icon(Canvas& canvas, const LabelIcon& icon, float pixel_ratio);

text::TextItem to_text_item(const LabelItem& item);

// A placed label as the frame's user draws it: icon upright, then its text,
// turned by its angle, or glyph by glyph along its line, each glyph turned
// with the line. Positions are logical pixels; `pixel_ratio` scales them.
void draw_placed_label(Canvas& canvas, const LabelItem& item, float pixel_ratio);

}  // namespace tolvane::render
