// What the frame's user does with placed labels: icons drawn upright into
// the picture, and texts handed to the text drawing as text items (sizes in
// points, positions in logical pixels).
#pragma once

#include "render/canvas.hpp"
#include "render/map/labels.hpp"
#include "render/text/item.hpp"

namespace tolvane::render {

// Nothing is drawn for a non-finite position or scale or an empty image.
void draw_label_icon(Canvas& canvas, const LabelIcon& icon, float pixel_ratio);

text::TextItem to_text_item(const LabelItem& item);

}  // namespace tolvane::render
