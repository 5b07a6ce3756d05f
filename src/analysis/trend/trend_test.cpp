#include "analysis/trend/trend_test.hpp"

#include <algorithm>
#include <string>

#include "analysis/text.hpp"

namespace tolvane::analysis::cube {

std::optional<TrendChoice> parse_trend_test(std::string_view text, uint64_t period) {
  std::string key;
  for (char c : trim(text)) {
    if (c == ' ' || c == '-' || c == '_') continue;
    key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  using trend::TrendTest;
  if (key.empty() || key == "hamedrao" || key == "modified" || key == "mmk") return TrendChoice{TrendTest::HamedRao, period};
  if (key == "yuewang") return TrendChoice{TrendTest::YueWang, period};
  if (key == "seasonal") return TrendChoice{TrendTest::Seasonal, std::clamp<uint64_t>(period, 2, 366)};
  if (key == "original" || key == "mk" || key == "mannkendall") return TrendChoice{TrendTest::Standard, period};
  return std::nullopt;
}

}  // namespace tolvane::analysis::cube
