// Mode and minority runs, numeric-column extremes and exact whole extremes,
// checked against hand-worked columns.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/values/statistics.hpp"

namespace tolvane::analysis {
namespace {

using data::Value;
using statistics::NumericEntry;

NumericEntry I(int64_t i) { return {true, i, double(i)}; }
NumericEntry F(double d) { return {false, 0, d}; }


TEST(ValueStatistics, ModeAndMinorityPickTheFirstValueOfARun) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<Value> sorted;
    long mode, minority;  // positions of the picked values
  } cases[] = {
      // 1 and 1.0 are one run; 2 is the longest, 3 the shortest.
      {{Value(int64_t(1)), Value(1.0), Value(int64_t(2)), Value(int64_t(2)), Value(int64_t(2)), Value(int64_t(3))},
       2, 5},
      // Two runs of one: the earliest wins both ways.
      {{Value(int64_t(1)), Value(int64_t(2))}, 0, 0},
      // -0.0 equals 0; booleans are 0 and 1.
      {{Value(-0.0), Value(int64_t(0)), Value(true), Value(int64_t(1)), Value(int64_t(1)), Value(2.5)}, 2, 5},
      // Null, texts and NaN are one value: a run of three.
      {{Value(int64_t(7)), Value(), Value(std::string("Zürich")), Value(nan), Value(int64_t(8)), Value(int64_t(8))},
       1, 0},
      // A float with a fraction is not the integer below it.
      {{Value(int64_t(4)), Value(4.5), Value(4.5)}, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statistics::mode_or_minority(c.sorted, true) - c.sorted.data(), c.mode);
    EXPECT_EQ(statistics::mode_or_minority(c.sorted, false) - c.sorted.data(), c.minority);
  }
  EXPECT_EQ(statistics::mode_or_minority({}, true), nullptr);
}

TEST(ValueStatistics, ColumnExtremesKeepTheirKindAndTieRule) {
  // 3 and 3.0 tie for the maximum: the last one (3.0, a float) is taken;
  // -2 and -2.0 tie for the minimum: the first (-2, an integer) stays.
  std::vector<NumericEntry> col{I(-2), I(3), F(-2.0), F(3.0), F(0.5)};
  EXPECT_EQ(*statistics::column_max(col), Value(3.0));
  EXPECT_EQ(*statistics::column_min(col), Value(int64_t(-2)));
  // Integers beyond 2^53 compare exactly against floats.
  std::vector<NumericEntry> big{I(9007199254740993), F(9007199254740992.0)};
  EXPECT_EQ(*statistics::column_max(big), Value(int64_t(9007199254740993)));
  EXPECT_FALSE(statistics::column_max({}).has_value());
  EXPECT_FALSE(statistics::column_min({}).has_value());
}

TEST(ValueStatistics, ExactExtremesTakeOnlyWholeEntries) {
  EXPECT_EQ(*statistics::exact_max({F(2.5), I(3)}), 3);
  EXPECT_FALSE(statistics::exact_max({F(2.5)}).has_value());
  EXPECT_FALSE(statistics::exact_min({F(std::numeric_limits<double>::infinity()), F(9223372036854775808.0)}));
  auto lo = statistics::exact_min({F(-9223372036854775808.0), I(5), F(1e300)});
  ASSERT_TRUE(lo);
  EXPECT_TRUE(*lo == -(__int128(1) << 63));
  EXPECT_EQ(*statistics::exact_max({I(std::numeric_limits<int64_t>::max()), F(4e18)}),
            std::numeric_limits<int64_t>::max());
}

TEST(ValueStatistics, DefaultStatisticsAndLowerCaseNames) {
  auto d = statistics::default_statistics("pop_est");
  ASSERT_EQ(d.size(), 6u);
  std::string order;
  for (const auto& [f, s] : d) {
    EXPECT_EQ(f, "pop_est");
    order += s + " ";
  }
  EXPECT_EQ(order, "COUNT SUM MEAN MIN MAX STD ");

  std::set<std::string> names{"name"};
  fields::lowercase_names(names, {data::Field{"NAME", data::FieldType::Text, std::nullopt},
                                  data::Field{"Pop_Est", data::FieldType::Double, std::nullopt},
                                  data::Field{"ÄREA", data::FieldType::Double, std::nullopt}});
  EXPECT_EQ(names, (std::set<std::string>{"name", "pop_est", "Ärea"}));
}

}  // namespace
}  // namespace tolvane::analysis
