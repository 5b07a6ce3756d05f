// A text measure for label tests that needs no font: every character is half
// the label size wide, and there are no backgrounds, so expected boxes can be
// worked out by hand.
#pragma once

#include <algorithm>
#include <string_view>
#include <utility>

#include "render/map/label_placement.hpp"

namespace tolvane::render::testing {

inline TextMeasure fixed_measure() {
  TextMeasure m;
  m.widest_line = [](const LabelItem& it) {
    size_t longest = 0, cur = 0;
    for (char c : it.text) {
      cur = c == '\n' ? 0 : cur + 1;
      longest = std::max(longest, cur);
    }
    return static_cast<float>(longest) * it.size * 0.5f;
  };
  m.label_box = [](const LabelItem&) { return std::pair{0.0f, 0.0f}; };
  m.cluster_width = [](std::string_view t, float size, bool, bool) { return static_cast<float>(t.size()) * size * 0.5f; };
  return m;
}

}  // namespace tolvane::render::testing
