// Name sanitising, XML-unsafe names, non-blank lines and service time steps.
#include <gtest/gtest.h>

#include <cmath>

#include "data/name_safe.hpp"
#include "data/time_dimension.hpp"

namespace {

using namespace tolvane::data;

std::string sanitized(std::string_view s) {
  std::string out;
  text::sanitize_name(out, s);
  return out;
}

TEST(NameSafe, Sanitise) {
  EXPECT_EQ(sanitized(""), "");
  EXPECT_EQ(sanitized("a/b c"), "a_b c");
  EXPECT_EQ(sanitized("Straße 1"), "Straße 1");
  EXPECT_EQ(sanitized("a\tb"), "a_b");
  EXPECT_EQ(sanitized("?!."), "___");
  EXPECT_EQ(sanitized("北京-2"), "北京-2");
  EXPECT_EQ(sanitized("x\xffy"), "x_y");
  EXPECT_EQ(sanitized("ª½"), "ª½");  // U+00AA alphabetic, U+00BD numeric
}

TEST(NameSafe, XmlInvalidAndLines) {
  EXPECT_EQ(text::count_xml_invalid_names({"ok", "tab\there", "nl\nx", "vt\x0b", "three\x01\x02\x03", "\xef\xbf\xbf"}),
            3u);
  auto lines = text::nonblank_lines("a\r\n\r\n  b  \n");
  EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(text::nonblank_lines(" \n\t\r\n").empty());
  EXPECT_EQ(text::nonblank_lines("x\ny"), (std::vector<std::string_view>{"x", "y"}));
}

TEST(NameSafe, TimeSteps) {
  const double day = 86'400'000;
  const double jan1 = 1'704'067'200'000;  // 2024-01-01T00:00:00Z
  TimeDimension month{TimeInterval{jan1, jan1 + 30 * day, 1, value::DateUnit::Day}};
  EXPECT_TRUE(month.contains(jan1 + 14 * day));
  EXPECT_FALSE(month.contains(jan1 + 14.5 * day));
  TimeDimension zero{TimeInterval{jan1, jan1 + 30 * day, 0, value::DateUnit::Day}};
  EXPECT_TRUE(zero.contains(jan1 + 3 * day));
  TimeDimension longer{TimeInterval{jan1, jan1 + 30000 * day, 1, value::DateUnit::Day}};
  EXPECT_TRUE(longer.contains(jan1 + 19999 * day));
  EXPECT_FALSE(longer.contains(jan1 + 20000 * day));
  TimeDimension backwards{TimeInterval{jan1, jan1 - day, 1, value::DateUnit::Day}};
  EXPECT_FALSE(backwards.contains(jan1));
  TimeDimension single{TimeInterval{jan1, jan1, 1, value::DateUnit::Hour}};
  EXPECT_TRUE(single.contains(jan1));
  TimeDimension list{std::vector<double>{jan1, jan1 + day}};
  EXPECT_TRUE(list.contains(jan1 + day));
  EXPECT_FALSE(list.contains(NAN));
}

}  // namespace
