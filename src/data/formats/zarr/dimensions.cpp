#include "data/formats/zarr/dimensions.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "data/formats/zarr/chunks.hpp"
#include "data/formats/zarr/metadata.hpp"
#include "data/text.hpp"

namespace tolvane::data::zarr {
namespace {

std::string_view last_segment(std::string_view path) {
  size_t s = path.rfind('/');
  return s == std::string_view::npos ? path : path.substr(s + 1);
}

std::optional<int64_t> signed_decimal(std::string_view s) {
  s = data::text::trim(s);
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
      return std::nullopt;
  }
  if (neg) {
    if (v > uint64_t{1} << 63) return std::nullopt;
    return static_cast<int64_t>(0 - v);
  }
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::optional<double> decimal(std::string_view s) {
  s = data::text::trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> seconds_per_unit(std::string_view unit) {
  if (unit == "s" || unit == "second" || unit == "seconds") return 1.0;
  if (unit == "min" || unit == "minute" || unit == "minutes") return 60.0;
  if (unit == "h" || unit == "hour" || unit == "hours") return 3600.0;
  if (unit == "d" || unit == "day" || unit == "days") return 86400.0;
  return std::nullopt;
}

bool standard_calendar(std::string_view c) { return c == "standard" || c == "gregorian" || c == "proleptic_gregorian"; }
bool model_calendar(std::string_view c) {
  return c == "noleap" || c == "365_day" || c == "all_leap" || c == "366_day" || c == "360_day";
}

struct Units {
  std::string unit;       // lower case
  std::string reference;  // trimmed
  std::string calendar;   // lower case
  bool since = false;
};

Units units_of(const ZarrArray& a) {
  Units u;
  const std::string* units = text_attribute(a, "units");
  const std::string* cal = text_attribute(a, "calendar");
  u.calendar = cal ? data::text::ascii_lower(*cal) : std::string("standard");
  if (!units) return u;
  size_t at = units->find(" since ");
  if (at == std::string::npos) return u;
  u.since = true;
  u.unit = data::text::ascii_lower(data::text::trim(std::string_view(*units).substr(0, at)));
  u.reference = std::string(data::text::trim(std::string_view(*units).substr(at + 7)));
  return u;
}

// The date part and the time part of a reference text.
std::pair<std::string_view, std::optional<std::string_view>> split_reference(std::string_view r) {
  size_t at = r.find_first_of("T ");
  if (at == std::string_view::npos) return {r, std::nullopt};
  return {r.substr(0, at), r.substr(at + 1)};
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<int64_t>(v));
  return fmt::format("{}", v);
}

}  // namespace

const std::string* text_attribute(const ZarrArray& a, std::string_view name) {
  if (!a.attributes || !a.attributes->is_object()) return nullptr;
  auto it = a.attributes->find(std::string(name));
  if (it == a.attributes->end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

const ZarrArray* find_variable(const Store& store, std::string_view name) {
  for (const auto& a : store)
    if (a.path == name) return &a;
  for (const auto& a : store)
    if (last_segment(a.path) == name) return &a;
  return nullptr;
}

const ZarrArray* coordinate_array(const Store& store, const ZarrArray& v, std::string_view dim) {
  size_t slash = v.path.rfind('/');
  if (slash != std::string::npos) {
    const std::string want = v.path.substr(0, slash) + "/" + std::string(dim);
    for (const auto& a : store)
      if (a.shape.size() == 1 && a.path == want) return &a;
  }
  for (const auto& a : store)
    if (a.shape.size() == 1 && a.path == dim) return &a;
  return nullptr;
}

const ZarrArray* dimension_coordinate(const Store& store, const ZarrArray& v, const std::vector<std::string>& names,
                                      size_t i) {
  if (i >= names.size() || i >= v.shape.size()) return nullptr;
  const ZarrArray* c = coordinate_array(store, v, names[i]);
  if (!c || c->shape[0] != v.shape[i]) return nullptr;
  return c;
}

std::vector<std::string> labels_or_indexes(const ZarrArray& v, size_t from, size_t to) {
  std::vector<std::string> out;
  for (size_t i = from; i < to; ++i)
    out.push_back(i < v.dimension_names.size() && !v.dimension_names[i].empty() ? v.dimension_names[i]
                                                                                : fmt::format("dim_{}", i));
  return out;
}

std::pair<size_t, size_t> spatial_dimensions(const ZarrArray& v) {
  const size_t n = v.shape.size();
  if (n < 2) return {0, 0};
  size_t y = n - 2, x = n - 1;
  auto names = labels_or_indexes(v);
  for (auto& s : names) s = data::text::ascii_lower(s);
  static constexpr std::string_view ys[] = {"y", "j", "yc", "lat", "rlat", "nav_lat", "latitude", "northing", "south_north"};
  static constexpr std::string_view xs[] = {"x", "i", "xc", "lon", "rlon", "nav_lon", "easting", "longitude", "west_east"};
  std::optional<size_t> fy, fx;
  for (size_t i = n; i-- > 0 && !fy;)
    if (std::ranges::find(ys, names[i]) != std::end(ys)) fy = i;
  for (size_t i = n; i-- > 0 && !fx;)
    if (std::ranges::find(xs, names[i]) != std::end(xs)) fx = i;
  if (fy && fx && *fy != *fx) {
    y = *fy;
    x = *fx;
  }
  return {y, x};
}

std::vector<std::string> variable_dimensions(const Store& store, std::string_view variable) {
  std::vector<std::string> out;
  const ZarrArray* v = find_variable(store, variable);
  if (!v) return out;
  auto [y, x] = spatial_dimensions(*v);
  auto names = labels_or_indexes(*v);
  for (size_t i = 0; i < v->shape.size(); ++i) {
    if (i == y || i == x) continue;
    const ZarrArray* c = coordinate_array(store, *v, names[i]);
    if (!c || c->shape[0] > kMaxAxisValues || codecs_problem(c->codecs)) continue;
    const uint64_t chunk = c->chunks[0] == 0 ? 1 : c->chunks[0];
    const uint64_t count = std::min<uint64_t>((c->shape[0] + chunk - 1) / chunk, kMaxChunksRead);
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t g[1] = {k};
      std::string key = chunk_key(*c, g);
      if (std::ranges::find(out, key) == out.end()) out.push_back(std::move(key));
    }
  }
  return out;
}

ParsedDate parse_date(std::string_view text) {
  ParsedDate d;
  std::string_view s = data::text::trim(text);
  bool neg = false;
  if (!s.empty() && s.front() == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  size_t a = s.find('-');
  std::string_view year = s.substr(0, a), month, day;
  bool has_month_part = false, has_day_part = false;
  if (a != std::string_view::npos) {
    std::string_view rest = s.substr(a + 1);
    size_t b = rest.find('-');
    month = rest.substr(0, b);
    has_month_part = true;
    if (b != std::string_view::npos) {
      day = rest.substr(b + 1);
      has_day_part = true;
    }
  }
  if (auto y = signed_decimal(year)) {
    d.year = neg ? -*y : *y;
    d.has_year = true;
  }
  if (has_month_part)
    if (auto m = signed_decimal(month)) {
      d.month = *m;
      d.has_month = true;
    }
  if (has_day_part)
    if (auto dd = signed_decimal(day)) {
      d.day = *dd;
      d.has_day = true;
    }
  return d;
}

double parse_time_of_day(std::string_view text) {
  std::string_view s = data::text::trim(text);
  while (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
  double parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    size_t c = i < 2 ? s.find(':') : std::string_view::npos;
    std::string_view p = s.substr(0, c);
    parts[i] = decimal(p).value_or(0.0);
    if (c == std::string_view::npos) break;
    s = s.substr(c + 1);
  }
  double v = parts[0] * 3600 + parts[1] * 60 + parts[2];
  if (!std::isfinite(v)) v = 0;
  return std::clamp(v, -604800.0, 604800.0);
}

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - 400 * era;
  const int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
  return 146097 * era + 365 * yoe + yoe / 4 - yoe / 100 + doy - 719468;
}

std::optional<double> reference_seconds(std::string_view reference) {
  auto [date, time] = split_reference(reference);
  ParsedDate d = parse_date(date);
  if (!d.has_year) return std::nullopt;
  const int64_t y = clamp64(d.year, -1'000'000, 1'000'000);
  const int64_t m = clamp64(d.has_month ? d.month : 1, 1, 12);
  const int64_t day = clamp64(d.has_day ? d.day : 1, 1, 31);
  return static_cast<double>(days_from_civil(y, m, day)) * 86400.0 + (time ? parse_time_of_day(*time) : 0.0);
}

std::optional<std::string> calendar_date(std::string_view calendar, std::string_view reference, double t) {
  ParsedDate d = parse_date(split_reference(reference).first);
  if (!d.has_year) return std::nullopt;
  const int64_t y = clamp64(d.year, -1'000'000, 1'000'000);
  const int64_t m = clamp64(d.has_month ? d.month : 1, 1, 12);
  const int64_t day = clamp64(d.has_day ? d.day : 1, 1, 31);
  int64_t len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (calendar == "360_day") std::fill(std::begin(len), std::end(len), 30);
  else if (calendar == "all_leap" || calendar == "366_day") len[1] = 29;
  int64_t year_len = 0;
  for (int64_t l : len) year_len += l;
  int64_t within = 0;
  if (d.has_month)
    for (int64_t i = 0; i + 1 < m; ++i) within += len[i];
  if (d.has_day) within += day - 1;
  int64_t n = saturate(std::floor(t / 86400.0));
  if (__builtin_add_overflow(n, within, &n)) n = std::numeric_limits<int64_t>::max();
  const int64_t year = y + floor_div(n, year_len);
  int64_t rem = n - floor_div(n, year_len) * year_len;
  int64_t month = 0;
  while (month < 11 && rem >= len[month]) rem -= len[month++];
  return fmt::format("{:04}-{:02}-{:02}", year, month + 1, rem + 1);
}

std::optional<double> cf_time(const ZarrArray& a, double v) {
  if (!text_attribute(a, "units")) return std::nullopt;
  Units u = units_of(a);
  if (u.calendar.empty() || !u.since) return std::nullopt;
  auto spu = seconds_per_unit(u.unit);
  if (!spu || !(std::fabs(v) < 1e13)) return std::nullopt;
  std::optional<double> out;
  if (standard_calendar(u.calendar)) {
    auto ref = reference_seconds(u.reference);
    if (!ref) return std::nullopt;
    out = (v * *spu + *ref) * 1000.0;
  } else if (model_calendar(u.calendar)) {
    auto time = split_reference(u.reference).second;
    const double t = v * *spu + (time ? parse_time_of_day(*time) : 0.0);
    auto date = calendar_date(u.calendar, u.reference, t);
    if (!date) return std::nullopt;
    ParsedDate p = parse_date(*date);
    double s = std::fmod(t, 86400.0);
    if (s < 0) s += 86400.0;
    if (u.calendar == "noleap" || u.calendar == "365_day") {
      out = (static_cast<double>(days_from_civil(p.year, p.month, p.day)) * 86400.0 + s) * 1000.0;
    } else {
      double f;
      double span;
      if (u.calendar == "360_day") {
        f = s / 86400.0 + static_cast<double>(p.day + 30 * (p.month - 1) - 1);
        span = 360.0;
      } else {
        static constexpr int64_t before[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
        f = s / 86400.0 + static_cast<double>(p.day + before[std::clamp<int64_t>(p.month, 1, 12) - 1] - 1);
        span = 366.0;
      }
      const double d0 = static_cast<double>(days_from_civil(p.year, 1, 1));
      const double d1 = static_cast<double>(days_from_civil(p.year + 1, 1, 1));
      out = (d0 + f / span * (d1 - d0)) * 86400.0 * 1000.0;
    }
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(*out)) return std::nullopt;
  return out;
}

std::string value_label(const ZarrArray& a, double v) {
  Units u = units_of(a);
  const std::string* units = text_attribute(a, "units");
  if (u.since && std::isfinite(v) && std::fabs(v) < 1e13 && !u.calendar.empty()) {
    if (auto spu = seconds_per_unit(u.unit)) {
      if (standard_calendar(u.calendar)) {
        if (auto ref = reference_seconds(u.reference)) {
          const int64_t s = saturate(v * *spu + *ref);
          const int64_t days = floor_div(s, 86400);
          const int64_t sod = s - days * 86400;
          int64_t y, m, d;
          civil_from_days(days, y, m, d);
          if (sod == 0) return fmt::format("{:04}-{:02}-{:02}", y, m, d);
          return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", y, m, d, sod / 3600, (sod % 3600) / 60);
        }
      } else if (model_calendar(u.calendar)) {
        if (auto date = calendar_date(u.calendar, u.reference, v * *spu)) return *date;
      }
    }
  }
  std::string n = number_text(v);
  if (units && !units->empty()) return n + " " + *units;
  return n;
}

std::optional<TimeAxis> time_axis(const Store& store, std::string_view variable, const ChunkMap& chunks) {
  const ZarrArray* v = find_variable(store, variable);
  if (!v) return std::nullopt;
  auto [y, x] = spatial_dimensions(*v);
  auto names = labels_or_indexes(*v);
  for (size_t i = 0; i < v->shape.size(); ++i) {
    if (i == y || i == x) continue;
    const ZarrArray* c = coordinate_array(store, *v, names[i]);
    if (!c || c->shape[0] != v->shape[i]) continue;
    const std::string* units = text_attribute(*c, "units");
    if (!units || units->find(" since ") == std::string::npos) continue;
    auto values = read_axis_values(*c, chunks);
    if (!values || values->empty()) continue;
    TimeAxis axis{names[i], {}};
    bool all = true;
    for (double val : *values) {
      auto t = cf_time(*c, val);
      if (!t) {
        all = false;
        break;
      }
      axis.instants.push_back(*t);
    }
    if (all) return axis;
  }
  return std::nullopt;
}

}  // namespace tolvane::data::zarr
