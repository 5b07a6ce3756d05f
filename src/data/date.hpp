// Instants are 64-bit floats of milliseconds since 1970-01-01T00:00:00 UTC on
// the proleptic Gregorian calendar, always in UTC. This module reads date
// texts and JSON values as instants, writes instants with token patterns,
// fills dated web addresses, steps and floors instants on the civil calendar
// and recognises how a field's values encode time. Nothing here fails: bad
// input gives none or an empty text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "data/value.hpp"

namespace tolvane::data {

namespace dates {

struct Civil {
  int64_t year = 1970;
  int64_t month = 1;
  int64_t day = 1;
  int64_t hour = 0;
  int64_t minute = 0;
  double seconds = 0;
};

int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
bool is_leap_year(int64_t year);
int64_t month_length(int64_t year, int64_t month);

double civil_to_epoch_ms(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, double seconds);
// Clamped to +-1e17 ms first; seconds keep their fraction.
Civil civil_from_epoch_ms(double instant);

std::optional<double> matches_pattern(std::string_view text, std::string_view pattern);
std::optional<std::string> known_pattern_text(std::string_view text);

// The numeric part ("YYYY" or "MM") of a data-cube time step; 0 when the
// step is past the end or the text is no unsigned 32-bit number.
uint32_t time_step_number(std::span<const double> steps, size_t index, std::string_view pattern);

}  // namespace dates

namespace value {

enum class DateUnit : uint8_t { Hour = 0, Day = 1, Month = 2, Year = 3 };
enum class TimeKind : uint8_t { Millis = 0, Seconds = 1, Year = 2, DateText = 3 };

std::string_view date_unit_name(DateUnit u);
std::optional<DateUnit> date_unit_from_name(std::string_view name);

std::optional<double> parse_date_text(std::string_view text);
std::optional<double> json_to_epoch_ms(const nlohmann::json& j);
std::string format_epoch_ms(double instant, std::string_view pattern);
std::string expand_date_placeholders(std::string_view tmpl, double instant);
bool has_date_placeholders(std::string_view tmpl);

double add_to_date(double instant, DateUnit unit, int64_t count);
double floor_date(double instant, DateUnit unit);
std::optional<DateUnit> placeholder_step(std::string_view tmpl);

std::optional<TimeKind> time_kind(const Value& v);
std::optional<double> as_epoch_ms(const Value& v, TimeKind kind);

// Names other modules know these two by.
inline std::optional<TimeKind> date_kind(const Value& v) { return time_kind(v); }
inline std::optional<double> as_date(const Value& v, TimeKind kind) { return as_epoch_ms(v, kind); }

}  // namespace value
}  // namespace tolvane::data
