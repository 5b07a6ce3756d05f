#include "render/text/decimal_marks.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tolvane::render::text {

std::string swap_decimal_separators(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '.') c = ',';
    else if (c == ',') c = '.';
  }
  return out;
}

}  // namespace tolvane::render::text

namespace tolvane::render::layout {

std::string tick_text(double value, double step) {
  int d = -1;
  for (int k = 0; k <= 5; ++k) {
    const double s = step * std::pow(10.0, k);
    if (std::fabs(s - std::round(s)) <= 1e-9 * std::max(1.0, std::fabs(s))) {
      d = k;
      break;
    }
  }
  if (d < 0) {
    d = (step > 0 && std::isfinite(step)) ? std::clamp(1 - int(std::floor(std::log10(step))), 0, 6) : 1;
  }
  std::string s = fmt::format("{:.{}f}", value, d);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::string format_decimal_marks(std::string_view number, bool comma) {
  return comma ? text::swap_decimal_separators(number) : std::string(number);
}

void scale_bar_tick_label(ScaleBarTicks& bar, std::uint64_t i) {
  const double n = double(bar.segments);
  const double v = double(i) * bar.length / n;
  const double t = bar.length / n;
  std::string text = format_decimal_marks(tick_text(v, t), bar.decimal_comma);
  if (i == bar.segments) text += " " + bar.unit;
  bar.labels.push_back({bar.first + bar.step * float(i), std::move(text)});
}

}  // namespace tolvane::render::layout
