#include "map/layer_style.hpp"

#include "data/dataset.hpp"
#include "map/symbology/colour.hpp"

namespace tolvane::map::style {
ClassStyle class_style(const Renderer& r, const data::Dataset&, size_t) {
  return ClassStyle{r.symbol, nullptr, nullptr};
}

bool has_class_strokes(const Renderer&) { return false; }
bool has_class_fills(const Renderer&) { return false; }

LabelSettings defaults_for_dataset(const data::Dataset&) { return LabelSettings{}; }

}  // namespace tolvane::map::style
