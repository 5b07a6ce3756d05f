#include "tiles/draw/clip_margin.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::tiles::draw {

float clip_margin(const style::StyleLayer& layer, float zoom) {
  auto ctx = style::EvalContext::at_zoom(zoom);
  float m = 0;
  if (layer.kind == style::LayerKind::Circle) {
    m = std::max(layer.paint_number("circle-radius", ctx).value_or(5.0f), 0.0f);
    float sw = layer.paint_number("circle-stroke-width", ctx).value_or(0.0f);
    if (sw > 0) m += sw;
  } else if (layer.kind == style::LayerKind::Line) {
    float w = std::max(layer.paint_number("line-width", ctx).value_or(1.0f), 0.0f);
    m = w * (layer.line_join(ctx) == style::LineJoin::Miter ? 2.0f : 0.75f);
  }
  return std::isfinite(m) ? std::clamp(m, 16.0f, 512.0f) : 16.0f;
}

}  // namespace tolvane::tiles::draw
