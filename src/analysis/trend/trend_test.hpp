// The forms of the Mann–Kendall trend test a cube trend can use, and the
// reading of their names.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::analysis::trend {

enum class TrendTest : uint8_t { HamedRao = 0, YueWang = 1, Seasonal = 2, Standard = 3 };

}  // namespace tolvane::analysis::trend

namespace tolvane::analysis::cube {

struct TrendChoice {
  trend::TrendTest test = trend::TrendTest::HamedRao;
  uint64_t period = 0;  // dates per cycle, kept only for the seasonal test (2 … 366)
};

// "mmk", "Yue-Wang", "seasonal", "Mann_Kendall", … (case, blanks, "-" and "_"
// ignored); none for a name that is not a test.
std::optional<TrendChoice> parse_trend_test(std::string_view text, uint64_t period);

}  // namespace tolvane::analysis::cube
