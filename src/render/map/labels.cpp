#include "render/map/labels.hpp"

#include <algorithm>

namespace tolvane::render {

void apply_layout(LabelItem& item, const LabelLayout& layout) {
  item.glyphs = layout.glyphs;
  item.angle = layout.angle;
  item.x = layout.x;
  item.y = layout.y;
}

float block_height(std::string_view text, float size) {
  size_t lines = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  lines = std::min<size_t>(lines, 200);
  return 1.25f * size + 1.33f * 1.25f * size * static_cast<float>(lines - 1);
}

}  // namespace tolvane::render
