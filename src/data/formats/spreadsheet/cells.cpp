#include "data/formats/spreadsheet/cells.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "data/text.hpp"

namespace tolvane::data::spreadsheet {
namespace {

constexpr double kSecondsPerDay = 86'400;

// Year, month and day of a day count from 0000-03-01 (proleptic Gregorian).
void civil_from_march_days(int64_t d, int64_t& y, unsigned& m, unsigned& day) {
  const int64_t era = (d >= 0 ? d : d - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(d - era * 146'097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

std::string clock_text(int64_t seconds) {
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string date_text(double x, bool from_1904) {
  if (std::isfinite(x) && x >= 0 && x < 3'000'000 && from_1904) x += 1462;
  if (!std::isfinite(x) || x < 0 || x >= 3'000'000) return shortest_decimal(x);
  if (x < 1) {
    auto seconds = std::min<int64_t>(static_cast<int64_t>(std::llround(x * kSecondsPerDay)), 86'399);
    return clock_text(seconds);
  }
  auto days = static_cast<int64_t>(std::floor(x));
  auto seconds = static_cast<int64_t>(std::llround((x - static_cast<double>(days)) * kSecondsPerDay));
  if (seconds >= 86'400) {
    ++days;
    seconds = 0;
  }
  // Day 60 is the 29 February 1900 that Lotus believed in; days before it
  // are one short of the Gregorian count.
  int64_t d = days + 693'899 + (days < 60 ? 1 : 0);
  int64_t y = 0;
  unsigned m = 0, day = 0;
  civil_from_march_days(d, y, m, day);
  std::string out = fmt::format("{:04}-{:02}-{:02}", y, m, day);
  if (seconds != 0) out += "T" + clock_text(seconds);
  return out;
}

std::string duration_text(double x) {
  if (!std::isfinite(x) || std::fabs(x) > 1'000'000'000) return shortest_decimal(x);
  double s = std::round(std::fabs(x) * kSecondsPerDay);
  int64_t seconds = s >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(s);
  std::string out = x < 0 && seconds != 0 ? "-" : "";
  return out + fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

}  // namespace

bool is_spreadsheet_path(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  for (std::string_view k : {"xls", "ods", "xlsx", "xlsm", "xlsb"})
    if (text::iequals_ascii(ext, k)) return true;
  return false;
}

std::string column_letters(uint32_t column) {
  std::string out;
  uint64_t i = column;
  while (true) {
    out.push_back(static_cast<char>('A' + i % 26));
    if (i < 26) break;
    i = i / 26 - 1;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string shortest_decimal(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string cell_text(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Integer:
      return std::to_string(c.integer);
    case Cell::Kind::Number:
      if (std::fabs(c.number) < 1e15 && std::trunc(c.number) == c.number)
        return std::to_string(static_cast<int64_t>(c.number));
      return shortest_decimal(c.number);
    case Cell::Kind::Text:
    case Cell::Kind::IsoDateTime:
    case Cell::Kind::IsoDuration:
      return c.text;
    case Cell::Kind::Boolean:
      return c.boolean ? "true" : "false";
    case Cell::Kind::Serial:
      return c.duration ? duration_text(c.number) : date_text(c.number, c.from_1904);
    case Cell::Kind::Error:
    case Cell::Kind::Empty:
      break;
  }
  return {};
}

}  // namespace tolvane::data::spreadsheet
