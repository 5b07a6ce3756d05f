// Plain labels turned by an angle: the label is drawn upright in the middle
// of a picture just large enough for it, its halo and its background, and
// the picture turned onto the canvas about the text block's centre. On a
// recording canvas the label is recorded under the turn instead, so it stays
// text in the documents.
#pragma once

#include "render/canvas.hpp"
#include "render/text/item.hpp"

namespace tolvane::render::text {

// Pictures above this many pixels a side are not drawn.
inline constexpr float kMaxTurnedLabelSide = 4096;

// `angle` in radians, clockwise on the screen; `scale` device pixels per pixel.
void draw_label_rotated(Canvas& canvas, const TextItem& label, float angle, float scale);

}  // namespace tolvane::render::text
