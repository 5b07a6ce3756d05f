#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/date.hpp"

namespace tolvane::data {
namespace {

using value::DateUnit;
using value::TimeKind;

double at(int64_t y, int64_t mo, int64_t d, int64_t h = 0, int64_t mi = 0, double s = 0) {
  return dates::civil_to_epoch_ms(y, mo, d, h, mi, s);
}

TEST(DateText, Table) {
  const double noon = at(2015, 3, 1, 12);
  struct Case {
    std::string_view text;
    std::optional<double> want;
  } cases[] = {
      {"2015", at(2015, 1, 1)},
      {"2015-03", at(2015, 3, 1)},
      {"2015-3-1", at(2015, 3, 1)},
      {"2015/3/1", at(2015, 3, 1)},
      {"2015/03-01", at(2015, 3, 1)},
      {"-0044-03-15", at(-44, 3, 15)},
      {"12345-01-01", at(12345, 1, 1)},
      {" 2015-03-01T12:00:00Z ", noon},
      {"2015-03-01 12:00", noon},
      {"2015-03-01t12", noon},
      {"2015-03-01T12:30:15.250+05:30", at(2015, 3, 1, 12, 30, 15.25) - 330 * 60000.0},
      {"2015-03-01T12:00-0800", noon + 8 * 3600000.0},
      {"2015-03-01T12:00-08:00", noon + 8 * 3600000.0},
      {"2015-03-01T12:00+99:99", noon - (99 * 60 + 99) * 60000.0},
      {"2015-03-01T24:00", at(2015, 3, 2)},
      {"2015-03-01T24:00:00", at(2015, 3, 2)},
      {"2015-03-01T23:59:60.5", at(2015, 3, 1, 23, 59, 60.5)},
      {"2016-02-29", at(2016, 2, 29)},
      {"2000-02-29", at(2000, 2, 29)},
      {"2015-03-01T", std::nullopt},
      {"T12:00", std::nullopt},
      {"2015-02-29", std::nullopt},
      {"2100-02-29", std::nullopt},
      {"2015-04-31", std::nullopt},
      {"2015-13-01", std::nullopt},
      {"2015-00-10", std::nullopt},
      {"201", std::nullopt},
      {"2015123", std::nullopt},
      {"2015-03-01-02", std::nullopt},
      {"2015--03", std::nullopt},
      {"2015-03-01T24:01", std::nullopt},
      {"2015-03-01T24:00:01", std::nullopt},
      {"2015-03-01T23:60", std::nullopt},
      {"2015-03-01T12:00:61", std::nullopt},
      {"2015-03-01T12:00:nan", std::nullopt},
      {"2015-03-01T12:00+5", std::nullopt},
      {"2015-03-01T12:00Zx", std::nullopt},
      {"2015-03-01T12::00", std::nullopt},
      {"abcd", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(value::parse_date_text(c.text), c.want) << c.text;
}

TEST(DateJson, Table) {
  using nlohmann::json;
  struct Case {
    json j;
    std::optional<double> want;
  } cases[] = {
      {1958, at(1958, 1, 1)},
      {"1958", at(1958, 1, 1)},
      {20150301, at(2015, 3, 1)},
      {20151301, 20151301.0},
      {"1.5", 1.5},
      {" -12 ", -12.0},
      {"1.2.3", std::nullopt},
      {"2015-03-01", at(2015, 3, 1)},
      {nullptr, std::nullopt},
      {true, std::nullopt},
      {json::array(), std::nullopt},
      {1e300, std::nullopt},
      {31494784780800000.0, 31494784780800000.0},
  };
  for (const auto& c : cases) EXPECT_EQ(value::json_to_epoch_ms(c.j), c.want) << c.j.dump();
}

TEST(DateFormat, Patterns) {
  const double t = at(2015, 3, 1, 9, 5, 7.9);
  struct Case {
    double instant;
    std::string_view pattern, want;
  } cases[] = {
      {0, "YYYY-MM-DD[T]HH:mm:ss[Z]", "1970-01-01T00:00:00Z"},
      {0, "MMM", "Jan"},
      {t, "MMMM D, YYYY H:mm:ss", "March 1, 2015 9:05:07"},
      {t, "YY M DD HH", "15 3 01 09"},
      {t, "YYY", "15Y"},
      {t, "Y m s", "Y m s"},
      {t, "[YYYY] is YYYY", "YYYY is 2015"},
      {t, "[YYYY", "[2015"},
      {at(-44, 3, 15), "YYYY", "-044"},
      {at(-44, 3, 15), "YY", "56"},
      {at(12345, 1, 1), "YYYY", "12345"},
      {-1, "YYYY-MM-DD HH:mm:ss", "1969-12-31 23:59:59"},
      {std::numeric_limits<double>::quiet_NaN(), "YYYY", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(value::format_epoch_ms(c.instant, c.pattern), c.want) << c.pattern;
}

TEST(DatePlaceholders, ExpandAndStep) {
  const double t = at(2015, 3, 1, 9);
  EXPECT_EQ(value::expand_date_placeholders("https://h/{date:YYYY}/{x}/{YYYY-MM-DD}/{HH}", t),
            "https://h/2015/{x}/2015-03-01/09");
  EXPECT_EQ(value::expand_date_placeholders("a{YYYY", t), "a{YYYY");
  EXPECT_TRUE(value::has_date_placeholders("t/{YYYYMMDD}.png"));
  EXPECT_FALSE(value::has_date_placeholders("t/{z}/{x}/{y}.png"));

  EXPECT_EQ(value::placeholder_step("t/{YYYY}.png"), DateUnit::Year);
  EXPECT_EQ(value::placeholder_step("t/{date:YYYY-MM-DD}.png"), DateUnit::Day);
  EXPECT_EQ(value::placeholder_step("t/{HH}.png"), DateUnit::Hour);
  EXPECT_EQ(value::placeholder_step("t/{MM}.png"), DateUnit::Month);
  EXPECT_EQ(value::placeholder_step("t/{z}.png"), std::nullopt);
}

TEST(DatePatterns, KnownPatterns) {
  EXPECT_EQ(dates::known_pattern_text("2015-03-01T12:00:00.000Z"), "2015-03-01T12:00:00.000Z");
  EXPECT_EQ(dates::known_pattern_text("2015-03-01T12:00:00.500Z"), std::nullopt);
  EXPECT_EQ(dates::known_pattern_text("20150301"), "20150301");
  EXPECT_EQ(dates::known_pattern_text("2015-3-1"), std::nullopt);
  EXPECT_EQ(dates::known_pattern_text("3001-01-01"), std::nullopt);
  EXPECT_EQ(dates::matches_pattern("2015-03", "YYYY-MM"), at(2015, 3, 1));
}

TEST(CalendarSteps, AddAndFloor) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double from;
    DateUnit unit;
    int64_t n;
    double want;
  } cases[] = {
      {at(2016, 1, 31, 10), DateUnit::Month, 1, at(2016, 2, 29, 10)},
      {at(2015, 1, 31, 10), DateUnit::Month, 1, at(2015, 2, 28, 10)},
      {at(2016, 2, 29), DateUnit::Year, 1, at(2017, 2, 28)},
      {at(2016, 3, 31), DateUnit::Month, -1, at(2016, 2, 29)},
      {at(2016, 1, 15, 1, 2, 3.5), DateUnit::Month, -13, at(2014, 12, 15, 1, 2, 3.5)},
      {at(2016, 1, 15), DateUnit::Day, 20, at(2016, 2, 4)},
      {at(2016, 1, 15), DateUnit::Hour, -24, at(2016, 1, 14)},
      {1e17, DateUnit::Hour, 1, 1e17 + 3600000.0},
      // Saturated month total: the year clamps, the month is what is left of it.
      {at(2000, 1, 1), DateUnit::Year, INT64_MAX, at(1000000, 8, 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(value::add_to_date(c.from, c.unit, c.n), c.want);
  EXPECT_TRUE(std::isnan(value::add_to_date(std::nan(""), DateUnit::Month, 1)));
  EXPECT_EQ(value::add_to_date(inf, DateUnit::Year, 1), inf);

  const double t = at(2015, 3, 1, 12, 34, 56.789);
  EXPECT_EQ(value::floor_date(t, DateUnit::Hour), at(2015, 3, 1, 12));
  EXPECT_EQ(value::floor_date(t, DateUnit::Day), at(2015, 3, 1));
  EXPECT_EQ(value::floor_date(t, DateUnit::Month), at(2015, 3, 1));
  EXPECT_EQ(value::floor_date(t, DateUnit::Year), at(2015, 1, 1));
  EXPECT_EQ(value::floor_date(-1, DateUnit::Day), at(1969, 12, 31));
  EXPECT_EQ(value::date_unit_from_name("month"), DateUnit::Month);
}

TEST(TimeEncodings, KindsAndReading) {
  struct Case {
    Value v;
    std::optional<TimeKind> kind;
  } cases[] = {
      {int64_t{1958}, TimeKind::Year},
      {1958.5, std::nullopt},
      {int64_t{1425168000}, TimeKind::Seconds},
      {int64_t{1425168000000}, TimeKind::Millis},
      {int64_t{99999999}, std::nullopt},
      {"1425168000", TimeKind::Seconds},
      {"2015-03-01", TimeKind::DateText},
      {"soon", std::nullopt},
      {true, std::nullopt},
      {Value(), std::nullopt},
      {1e20, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(value::time_kind(c.v), c.kind) << c.v.fmt();

  EXPECT_EQ(value::as_epoch_ms("2015-03-01", TimeKind::Millis), std::nullopt);
  EXPECT_EQ(value::as_epoch_ms("2015-03-01", TimeKind::DateText), at(2015, 3, 1));
  EXPECT_EQ(value::as_epoch_ms(int64_t{1425168000}, TimeKind::Seconds), 1425168000000.0);
  EXPECT_EQ(value::as_epoch_ms(int64_t{1425168000}, TimeKind::Millis), std::nullopt);
  EXPECT_EQ(value::as_epoch_ms(int64_t{1958}, TimeKind::DateText), at(1958, 1, 1));
  EXPECT_EQ(value::as_epoch_ms(int64_t{1958}, TimeKind::Year), at(1958, 1, 1));
}

TEST(TimeEncodings, CubeStepNumber) {
  const double steps[] = {at(2019, 7, 1), at(2020, 12, 1)};
  EXPECT_EQ(dates::time_step_number(steps, 0, "YYYY"), 2019u);
  EXPECT_EQ(dates::time_step_number(steps, 1, "MM"), 12u);
  EXPECT_EQ(dates::time_step_number(steps, 2, "YYYY"), 0u);
  const double old[] = {at(-44, 1, 1)};
  EXPECT_EQ(dates::time_step_number(old, 0, "YYYY"), 0u);
}

}  // namespace
}  // namespace tolvane::data
