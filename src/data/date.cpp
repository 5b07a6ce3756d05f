#include "data/date.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "geom/saturate.hpp"

namespace tolvane::data {
namespace {

constexpr double kDayMs = 86400000.0;
constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int64_t to_int(std::string_view digits) {
  int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

std::vector<std::string_view> split_any(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  size_t from = 0;
  while (true) {
    size_t at = s.find_first_of(seps, from);
    out.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

// A text that looks like a plain decimal number: optional '-', digits and at most one '.'.
std::optional<double> numeric_text(std::string_view raw) {
  std::string_view t = text::trim(raw);
  std::string_view body = t;
  if (body.starts_with('-')) body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  size_t dots = 0, digits = 0;
  for (char c : body) {
    if (c == '.')
      ++dots;
    else if (c >= '0' && c <= '9')
      ++digits;
    else
      return std::nullopt;
  }
  if (dots > 1 || digits == 0) return std::nullopt;
  return text::parse_number(t);
}

std::optional<double> number_for_time(const Value& v) {
  if (const int64_t* i = v.as_int()) return static_cast<double>(*i);
  if (const double* f = v.as_float()) return *f;
  if (const std::string* s = v.as_text()) return numeric_text(*s);
  return std::nullopt;
}

bool in_unix_range(double seconds) { return seconds >= -2.21e9 && seconds <= 4.11e9; }

double year_instant(double x) { return dates::civil_to_epoch_ms(static_cast<int64_t>(x), 1, 1, 0, 0, 0); }

bool is_year(double x) { return x == std::trunc(x) && x >= 1000 && x <= 9999; }

// Reads "HH[:mm[:ss]][zone]" into c and the zone offset; false when unreadable.
bool parse_clock_and_zone(std::string_view time, double& offset_minutes, dates::Civil& c) {
  size_t zone = time.find_first_of("Zz+");
  if (zone == std::string_view::npos) {
    size_t dash = time.find('-', 1);
    zone = dash;
  }
  std::string_view clock = text::trim(time.substr(0, zone));
  auto pieces = split_any(clock, ":");
  if (pieces.size() > 3) return false;
  for (auto p : pieces)
    if (p.empty()) return false;
  if (pieces[0].size() > 2 || !all_digits(pieces[0])) return false;
  int64_t hour = to_int(pieces[0]);
  int64_t minute = 0;
  double seconds = 0;
  if (pieces.size() > 1) {
    if (pieces[1].size() > 2 || !all_digits(pieces[1])) return false;
    minute = to_int(pieces[1]);
  }
  if (pieces.size() > 2) {
    auto s = text::parse_number(pieces[2]);
    if (!s) return false;
    seconds = *s;
  }
  if (!(seconds >= 0 && seconds < 61)) return false;
  if (hour > 24) return false;
  if (hour == 24) {
    if (minute != 0 || seconds != 0) return false;
  } else if (minute > 59) {
    return false;
  }
  c.hour = hour, c.minute = minute, c.seconds = seconds;

  offset_minutes = 0;
  if (zone != std::string_view::npos) {
    std::string_view z = text::trim(time.substr(zone));
    if (z == "Z" || z == "z") return true;
    if (z.empty()) return false;
    std::string digits;
    for (char ch : z.substr(1))
      if (ch != ':') digits += ch;
    if (!all_digits(digits) || (digits.size() != 2 && digits.size() != 4)) return false;
    double minutes = static_cast<double>(to_int(std::string_view(digits).substr(0, 2)) * 60 +
                                         (digits.size() == 4 ? to_int(std::string_view(digits).substr(2)) : 0));
    offset_minutes = z[0] == '-' ? -minutes : minutes;
  }
  return true;
}

}  // namespace

namespace dates {

bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t month_length(int64_t year, int64_t month) {
  switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: return is_leap_year(year) ? 29 : 28;
    default: return 31;
  }
}

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

double civil_to_epoch_ms(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, double seconds) {
  double days = static_cast<double>(days_from_civil(year, month, day));
  double hm = static_cast<double>(hour) * 3600 + static_cast<double>(minute) * 60;
  return (hm * 1000 + days * kDayMs) + 1000 * seconds;
}

Civil civil_from_epoch_ms(double instant) {
  double x = std::clamp(instant, -1e17, 1e17);
  double dayf = std::floor(x / kDayMs);
  int64_t z = geom::saturate_cast<int64_t>(dayf) + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = doy - (153 * mp + 2) / 5 + 1;
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  double s = (x - dayf * kDayMs) / 1000;
  double hour = std::floor(s / 3600);
  s -= hour * 3600;
  double minute = std::floor(s / 60);
  s -= minute * 60;
  c.hour = static_cast<int64_t>(hour);
  c.minute = static_cast<int64_t>(minute);
  c.seconds = s;
  return c;
}

std::optional<double> matches_pattern(std::string_view text, std::string_view pattern) {
  auto instant = value::json_to_epoch_ms(nlohmann::json(std::string(text)));
  if (!instant || !(*instant < 32503680000000.0)) return std::nullopt;
  if (value::format_epoch_ms(*instant, pattern) != text) return std::nullopt;
  return instant;
}

std::optional<std::string> known_pattern_text(std::string_view text) {
  static constexpr std::array<std::string_view, 9> kPatterns = {
      "YYYY",
      "YYYYMMDD",
      "YYYY-MM",
      "YYYY-MM-DD",
      "YYYY-MM-DD[T]HH:mm:ss[Z]",
      "YYYY-MM-DD[T]HH:mm:ss[.000Z]",
      "YYYY-MM-DD[T]HH:mm[Z]",
      "YYYY-MM-DD[T]HH:mm:ss",
      "YYYY-MM-DD[T]HH:mm",
  };
  for (auto p : kPatterns)
    if (matches_pattern(text, p)) return std::string(text);
  return std::nullopt;
}

uint32_t time_step_number(std::span<const double> steps, size_t index, std::string_view pattern) {
  double step = index < steps.size() ? steps[index] : NAN;
  std::string t = value::format_epoch_ms(step, pattern);
  std::string_view d = t;
  if (d.starts_with('+')) d.remove_prefix(1);
  if (!all_digits(d) || d.size() > 10) return 0;
  uint64_t v = static_cast<uint64_t>(to_int(d));
  return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

}  // namespace dates

namespace value {

std::string_view date_unit_name(DateUnit u) {
  switch (u) {
    case DateUnit::Hour: return "hour";
    case DateUnit::Day: return "day";
    case DateUnit::Month: return "month";
    case DateUnit::Year: return "year";
  }
  return "day";
}

std::optional<DateUnit> date_unit_from_name(std::string_view name) {
  for (auto u : {DateUnit::Hour, DateUnit::Day, DateUnit::Month, DateUnit::Year})
    if (date_unit_name(u) == name) return u;
  return std::nullopt;
}

std::optional<double> parse_date_text(std::string_view input) {
  std::string_view t = text::trim(input);
  size_t split = t.find_first_of(" Tt");
  std::string_view date = t.substr(0, split);
  std::optional<std::string_view> time;
  if (split != std::string_view::npos) {
    time = text::trim(t.substr(split + 1));
    if (time->empty()) return std::nullopt;
  }

  bool negative = date.starts_with('-');
  while (date.starts_with('-')) date.remove_prefix(1);
  auto pieces = split_any(date, "-/");
  if (pieces.size() > 3) return std::nullopt;
  for (auto p : pieces)
    if (p.empty()) return std::nullopt;
  if (pieces[0].size() < 4 || pieces[0].size() > 6 || !all_digits(pieces[0])) return std::nullopt;
  int64_t year = to_int(pieces[0]);
  int64_t month = 1, day = 1;
  if (pieces.size() > 1) {
    if (pieces[1].size() > 2 || !all_digits(pieces[1])) return std::nullopt;
    month = to_int(pieces[1]);
  }
  if (pieces.size() > 2) {
    if (pieces[2].size() > 2 || !all_digits(pieces[2])) return std::nullopt;
    day = to_int(pieces[2]);
  }
  if (negative) year = -year;
  if (day < 1 || month < 1 || month > 12 || day > dates::month_length(year, month) || year > 1000000 ||
      year < -1000000)
    return std::nullopt;

  dates::Civil c{year, month, day, 0, 0, 0};
  double offset = 0;
  if (time && !parse_clock_and_zone(*time, offset, c)) return std::nullopt;
  return dates::civil_to_epoch_ms(c.year, c.month, c.day, c.hour, c.minute, c.seconds) - offset * 60000;
}

std::optional<double> json_to_epoch_ms(const nlohmann::json& j) {
  std::optional<double> x;
  std::optional<double> result;
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    x = numeric_text(s);
    if (!x) result = parse_date_text(s);
  } else if (j.is_number()) {
    x = j.get<double>();
  } else {
    return std::nullopt;
  }
  if (x) {
    double v = *x;
    if (v == std::trunc(v) && v >= 1000 && v <= 9999) {
      result = year_instant(v);
    } else if (v == std::trunc(v) && v >= 10000101 && v <= 99991231) {
      auto n = static_cast<int64_t>(v);
      std::string text = fmt::format("{:04}-{:02}-{:02}", n / 10000, (n / 100) % 100, n % 100);
      result = parse_date_text(text);
      if (!result) result = v;
    } else {
      result = v;
    }
  }
  if (!result || !std::isfinite(*result) || std::fabs(*result) > 31494784780800000.0) return std::nullopt;
  return result;
}

std::string format_epoch_ms(double instant, std::string_view pattern) {
  if (!std::isfinite(instant)) return {};
  dates::Civil c = dates::civil_from_epoch_ms(instant);
  int64_t second = static_cast<int64_t>(std::floor(c.seconds));
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    std::string_view rest = pattern.substr(i);
    if (rest[0] == '[') {
      size_t close = rest.find(']', 1);
      if (close != std::string_view::npos) {
        out.append(rest.substr(1, close - 1));
        i += close + 1;
        continue;
      }
    }
    auto take = [&](std::string_view token) {
      if (!rest.starts_with(token)) return false;
      i += token.size();
      return true;
    };
    if (take("YYYY")) {
      out += fmt::format("{:04}", c.year);
    } else if (take("YY")) {
      out += fmt::format("{:02}", ((c.year % 100) + 100) % 100);
    } else if (take("MMMM")) {
      out += kMonthNames[static_cast<size_t>(c.month - 1)];
    } else if (take("MMM")) {
      out += kMonthNames[static_cast<size_t>(c.month - 1)].substr(0, 3);
    } else if (take("MM")) {
      out += fmt::format("{:02}", c.month);
    } else if (take("M")) {
      out += std::to_string(c.month);
    } else if (take("DD")) {
      out += fmt::format("{:02}", c.day);
    } else if (take("D")) {
      out += std::to_string(c.day);
    } else if (take("HH")) {
      out += fmt::format("{:02}", c.hour);
    } else if (take("H")) {
      out += std::to_string(c.hour);
    } else if (take("mm")) {
      out += fmt::format("{:02}", c.minute);
    } else if (take("ss")) {
      out += fmt::format("{:02}", second);
    } else {
      out += rest[0];
      ++i;
    }
  }
  return out;
}

std::string expand_date_placeholders(std::string_view tmpl, double instant) {
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    size_t open = tmpl.find('{', i);
    if (open == std::string_view::npos) {
      out.append(tmpl.substr(i));
      break;
    }
    out.append(tmpl.substr(i, open - i));
    size_t close = tmpl.find('}', open + 1);
    if (close == std::string_view::npos) {
      out.append(tmpl.substr(open));
      break;
    }
    std::string_view content = tmpl.substr(open + 1, close - open - 1);
    if (content.starts_with("date:")) {
      out += format_epoch_ms(instant, content.substr(5));
    } else if (content == "MM" || content == "DD" || content == "HH" || content == "YYYY" ||
               content == "YYYYMMDD" || content == "YYYY-MM-DD") {
      out += format_epoch_ms(instant, content);
    } else {
      out.append(tmpl.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  return out;
}

bool has_date_placeholders(std::string_view tmpl) { return expand_date_placeholders(tmpl, 0) != tmpl; }

double add_to_date(double instant, DateUnit unit, int64_t count) {
  if (!std::isfinite(instant)) return instant;
  if (unit == DateUnit::Hour) return instant + static_cast<double>(count) * 3600000.0;
  if (unit == DateUnit::Day) return instant + static_cast<double>(count) * kDayMs;
  int64_t months = count;
  if (unit == DateUnit::Year && __builtin_mul_overflow(count, int64_t{12}, &months))
    months = count < 0 ? INT64_MIN : INT64_MAX;
  dates::Civil c = dates::civil_from_epoch_ms(instant);
  int64_t total = c.year * 12 + (c.month - 1);
  if (__builtin_add_overflow(total, months, &total)) total = months < 0 ? INT64_MIN : INT64_MAX;
  int64_t year = total / 12 - ((total % 12 != 0 && total < 0) ? 1 : 0);
  year = std::clamp<int64_t>(year, -1000000, 1000000);
  int64_t month = ((total % 12) + 12) % 12 + 1;
  int64_t day = std::min(c.day, dates::month_length(year, month));
  return dates::civil_to_epoch_ms(year, month, day, c.hour, c.minute, c.seconds);
}

double floor_date(double instant, DateUnit unit) {
  if (!std::isfinite(instant)) return instant;
  dates::Civil c = dates::civil_from_epoch_ms(instant);
  double days = static_cast<double>(dates::days_from_civil(c.year, c.month, c.day));
  switch (unit) {
    case DateUnit::Hour: return days * kDayMs + static_cast<double>(c.hour) * 3600000.0;
    case DateUnit::Day: return days * kDayMs;
    case DateUnit::Month: return dates::civil_to_epoch_ms(c.year, c.month, 1, 0, 0, 0);
    case DateUnit::Year: return dates::civil_to_epoch_ms(c.year, 1, 1, 0, 0, 0);
  }
  return instant;
}

std::optional<DateUnit> placeholder_step(std::string_view tmpl) {
  if (!has_date_placeholders(tmpl)) return std::nullopt;
  const double r = 981172800000.0;  // 2001-02-03T04:00:00Z
  std::string a = expand_date_placeholders(tmpl, r);
  for (auto u : {DateUnit::Hour, DateUnit::Day, DateUnit::Month, DateUnit::Year})
    if (expand_date_placeholders(tmpl, add_to_date(r, u, 1)) != a) return u;
  return std::nullopt;
}

std::optional<TimeKind> time_kind(const Value& v) {
  if (auto x = number_for_time(v)) {
    if (!std::isfinite(*x)) return std::nullopt;
    if (std::fabs(*x) >= 1e11) return in_unix_range(*x / 1000) ? std::optional(TimeKind::Millis) : std::nullopt;
    if (std::fabs(*x) >= 1e8) return in_unix_range(*x) ? std::optional(TimeKind::Seconds) : std::nullopt;
    if (is_year(*x)) return TimeKind::Year;
    return std::nullopt;
  }
  if (const std::string* s = v.as_text())
    if (parse_date_text(*s)) return TimeKind::DateText;
  return std::nullopt;
}

std::optional<double> as_epoch_ms(const Value& v, TimeKind kind) {
  std::optional<double> out;
  if (auto x = number_for_time(v)) {
    double n = *x;
    bool millis = std::isfinite(n) && std::fabs(n) >= 1e11 && in_unix_range(n / 1000);
    bool seconds = std::isfinite(n) && std::fabs(n) >= 1e8 && std::fabs(n) < 1e11 && in_unix_range(n);
    switch (kind) {
      case TimeKind::Millis:
        if (millis) out = n;
        break;
      case TimeKind::Seconds:
        if (seconds) out = n * 1000;
        break;
      case TimeKind::Year:
        if (is_year(n)) out = year_instant(n);
        break;
      case TimeKind::DateText:
        if (millis)
          out = n;
        else if (seconds)
          out = n * 1000;
        else if (is_year(n))
          out = year_instant(n);
        break;
    }
  } else if (const std::string* s = v.as_text()) {
    if (kind == TimeKind::DateText) out = parse_date_text(*s);
  }
  if (!out || !std::isfinite(*out) || std::fabs(*out) > 3e16) return std::nullopt;
  return out;
}

}  // namespace value
}  // namespace tolvane::data
