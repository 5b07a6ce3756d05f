#include "render/map/reverse_label.hpp"

#include <cmath>

namespace tolvane::render {

void reverse_line_label(LabelItem& item, const TextMeasure& measure) {
  if (item.glyphs.empty()) return;
  std::vector<float> w;
  w.reserve(item.glyphs.size());
  for (const PlacedGlyph& g : item.glyphs) w.push_back(measure.cluster_width(g.text, item.size, item.bold, item.italic));
  std::vector<float> c(w.size());
  float total = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    c[i] = w[i] / 2 + total;
    total += w[i];
  }
  const std::vector<PlacedGlyph> before = item.glyphs;
  for (size_t l = 0; l < before.size(); ++l) {
    float t = total - c[l];
    size_t j = 0;
    float best = std::fabs(c[0] - t);
    for (size_t k = 1; k < c.size(); ++k) {
      float d = std::fabs(c[k] - t);
      if (d < best) {
        best = d;
        j = k;
      }
    }
    float d = t - c[j];
    const PlacedGlyph& src = before[j];
    item.glyphs[l].dx = src.dx + std::cos(src.angle) * d;
    item.glyphs[l].dy = src.dy + std::sin(src.angle) * d;
    item.glyphs[l].angle = src.angle + 3.1415927f;
  }
}

}  // namespace tolvane::render
