// Decimal commas for page layouts: number texts made with a decimal point are
// passed through swap_decimal_separators, and the layout scale bar's tick
// labels are made here, one per tick, with the unit after the last one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::render::text {

std::string swap_decimal_separators(std::string_view text);

}  // namespace tolvane::render::text

namespace tolvane::render::layout {

struct TickLabel {
  float position = 0;
  std::string text;
};

struct ScaleBarTicks {
  double length = 0;          // in the bar's unit
  std::uint64_t segments = 1;
  bool decimal_comma = false;
  float first = 0, step = 0;  // position of the first tick and distance between ticks
  std::string unit;
  std::vector<TickLabel> labels;
};

// Appends the label of tick i (0 to segments).
void scale_bar_tick_label(ScaleBarTicks& bar, std::uint64_t i);
// A tick value with the fewest decimals its step needs; trailing zeros dropped.
std::string tick_text(double value, double step);
std::string format_decimal_marks(std::string_view number, bool comma);

}  // namespace tolvane::render::layout
