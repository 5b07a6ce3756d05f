#include "map/time_slider.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "data/date.hpp"
#include "data/text.hpp"

namespace tolvane::map {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr size_t kMaxInstants = 20000;

data::value::DateUnit date_unit(TimeUnit u) { return static_cast<data::value::DateUnit>(u); }

double sanitize(double x) { return std::isfinite(x) ? std::clamp(x, -3e16, 3e16) : 0.0; }

// Number of instants <= current, minus 1; 0 before the first or for NaN.
size_t position(const std::vector<double>& inst, double current) {
  if (std::isnan(current)) return 0;
  size_t n = static_cast<size_t>(std::upper_bound(inst.begin(), inst.end(), current) - inst.begin());
  return n == 0 ? 0 : n - 1;
}

std::optional<size_t> find_field(const data::Dataset& ds, std::string_view name) {
  return ds.field_index(name);  // first field equal under ASCII case folding
}

bool same_fields(const std::vector<data::Field>& a, const std::vector<data::Field>& b) { return a == b; }

const void* table_of(const data::Dataset& ds) { return &ds.features(); }

}  // namespace

namespace dates {

// What a field's values hold, judged on up to `limit` non-empty values:
// (kind, share of those values that read as dates).
std::optional<std::pair<DateKind, double>> detect_kind(const data::Dataset& ds, size_t field,
                                                       size_t limit = 500) {
  uint64_t c[4] = {0, 0, 0, 0};
  uint64_t looked = 0;
  for (const auto& f : ds.features()) {
    if (looked >= limit) break;
    if (field >= f.attrs.size()) continue;
    const auto& v = f.attrs[field];
    if (v.is_null()) continue;
    if (const auto* s = v.as_text(); s && data::text::trim(*s).empty()) continue;
    ++looked;
    if (auto k = data::value::date_kind(v)) ++c[static_cast<size_t>(*k)];
  }
  if (looked == 0) return std::nullopt;
  DateKind kind;
  uint64_t matched;
  if (c[3] == 0) {
    if (c[2] >= std::max(c[0], c[1])) {
      kind = DateKind::Year, matched = c[2];
    } else if (c[1] >= c[0]) {
      kind = DateKind::EpochSeconds, matched = c[1];
    } else {
      kind = DateKind::EpochMs, matched = c[0];
    }
  } else if (c[3] < std::max({c[0], c[1], c[2]}) && c[2] < std::max(c[0], c[1])) {
    if (c[1] >= c[0]) {
      kind = DateKind::EpochSeconds, matched = c[1];
    } else {
      kind = DateKind::EpochMs, matched = c[0];
    }
  } else {
    kind = DateKind::Text, matched = c[3] + c[2];
  }
  if (matched == 0) return std::nullopt;
  return std::pair{kind, static_cast<double>(matched) / static_cast<double>(looked)};
}

std::vector<std::optional<double>> read_field(const data::Dataset& ds, size_t field, DateKind kind) {
  std::vector<std::optional<double>> out;
  out.reserve(ds.size());
  auto tk = static_cast<data::value::TimeKind>(kind);
  for (const auto& f : ds.features()) {
    if (field >= f.attrs.size()) {
      out.emplace_back();
      continue;
    }
    out.push_back(data::value::as_date(f.attrs[field], tk));
  }
  return out;
}

}  // namespace dates

namespace {

std::optional<std::vector<std::optional<double>>> parse_dates(const data::Dataset& ds, std::string_view field) {
  auto idx = find_field(ds, field);
  if (!idx) return std::nullopt;
  auto kind = dates::detect_kind(ds, *idx);
  if (!kind) return std::nullopt;
  return dates::read_field(ds, *idx, kind->first);
}

std::vector<bool> mask_from_dates(const std::optional<std::vector<std::optional<double>>>& parsed,
                                  size_t count, double start, double end) {
  if (!parsed) return std::vector<bool>(count, true);
  std::vector<bool> mask(parsed->size(), false);
  bool point = start == end;
  for (size_t i = 0; i < parsed->size(); ++i) {
    const auto& d = (*parsed)[i];
    if (!d) continue;
    mask[i] = point ? *d == start : (start <= *d && *d < end);
  }
  return mask;
}

}  // namespace

std::string_view time_unit_name(TimeUnit u) {
  switch (u) {
    case TimeUnit::Hour: return "hour";
    case TimeUnit::Day: return "day";
    case TimeUnit::Month: return "month";
    case TimeUnit::Year: return "year";
  }
  return "day";
}

std::optional<TimeUnit> parse_time_unit(std::string_view s) {
  for (auto u : {TimeUnit::Hour, TimeUnit::Day, TimeUnit::Month, TimeUnit::Year})
    if (s == time_unit_name(u)) return u;
  return std::nullopt;
}

std::vector<double> TimeSlider::instants() const {
  if (!dates.empty()) return dates;
  std::vector<double> out;
  if (std::isfinite(start) && std::isfinite(end)) {
    int64_t k = std::max<uint32_t>(interval, 1);
    for (int64_t i = 0; i < static_cast<int64_t>(kMaxInstants); ++i) {
      double t = data::value::add_to_date(start, date_unit(unit), i * k);
      if (!std::isfinite(t) || t > end) break;
      out.push_back(t);
    }
  }
  if (out.empty()) out.push_back(start);
  return out;
}

std::pair<double, double> TimeSlider::window() const {
  double s, e;
  if (!dates.empty()) {
    size_t n = dates.size();
    size_t p = position(dates, current);
    int64_t from = static_cast<int64_t>(p) - static_cast<int64_t>(before);
    s = dates[static_cast<size_t>(std::clamp<int64_t>(from, 0, static_cast<int64_t>(n) - 1))];
    e = p + after < n ? dates[p + after] : dates.back() + 1;
  } else {
    int64_t k = std::max<uint32_t>(interval, 1);
    s = data::value::add_to_date(current, date_unit(unit), -k * static_cast<int64_t>(before));
    e = data::value::add_to_date(current, date_unit(unit), k * static_cast<int64_t>(after));
  }
  if (cumulative) s = -kInf;
  return {s, (e > s || std::isnan(s)) ? e : s};
}

bool TimeSlider::step(int64_t by, bool wrap) {
  auto inst = instants();
  int64_t n = static_cast<int64_t>(inst.size());
  int64_t p = static_cast<int64_t>(position(inst, current));
  int64_t target;
  if (wrap) {
    // p and by are far from overflow: at most 20000 instants, by saturates.
    target = ((p + by % n) % n + n) % n;
  } else {
    target = by > 0 ? (by > n ? n - 1 : std::min(p + by, n - 1)) : (by < -n ? 0 : std::max<int64_t>(p + by, 0));
  }
  double old = current;
  current = inst[static_cast<size_t>(target)];
  return std::isnan(old) || old != current;
}

void TimeSlider::normalize() {
  start = sanitize(start);
  end = sanitize(end);
  if (!(end > start)) end = start;
  if (interval == 0) interval = 1;
  interval = std::min<uint32_t>(interval, 10000);
  before = std::min<uint32_t>(before, 10000);
  if (after == 0) after = 1;
  after = std::min<uint32_t>(after, 10000);
  speed_ms = std::clamp<uint32_t>(speed_ms, 16, 60000);
  std::erase_if(dates, [](double d) { return !std::isfinite(d); });
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  if (dates.size() > kMaxInstants) dates.resize(kMaxInstants);
  current = sanitize(current);
  auto inst = instants();
  auto it = std::upper_bound(inst.begin(), inst.end(), current);
  current = it == inst.begin() ? inst.front() : *(it - 1);
}

TimeSlider TimeSlider::for_span(double a, double b) {
  double lo = std::min(a, b), hi = std::max(a, b);
  double days = (hi - lo) / 86400000.0;
  TimeUnit unit = days <= 2      ? TimeUnit::Hour
                  : days <= 120  ? TimeUnit::Day
                  : days <= 1098 ? TimeUnit::Month
                                 : TimeUnit::Year;
  TimeSlider s;
  s.unit = unit;
  s.start = data::value::floor_date(lo, date_unit(unit));
  s.end = hi;
  s.current = s.start;
  s.interval = 1;
  s.before = 0;
  s.after = 1;
  s.speed_ms = 800;
  s.cumulative = false;
  s.loop = true;
  return s;
}

void TimeBinding::set_window(const data::Dataset& ds, std::optional<std::pair<double, double>> w) {
  window = w;
  if (!w) {
    mask_cache = std::make_shared<TimeMaskCache>();
    return;
  }
  const void* table = table_of(ds);
  std::optional<std::vector<std::optional<double>>> parsed;
  if (parse_cache && parse_cache->table == table && same_fields(parse_cache->fields, ds.fields) &&
      parse_cache->field == field) {
    parsed = parse_cache->dates;
  } else {
    parsed = parse_dates(ds, field);
    auto pc = std::make_shared<ParsedDates>();
    pc->table = table;
    pc->fields = ds.fields;
    pc->field = field;
    pc->dates = parsed;
    parse_cache = std::move(pc);
  }
  auto cache = std::make_shared<TimeMaskCache>();
  cache->entry = TimeMaskCache::Entry{
      table, ds.fields, w->first, w->second,
      std::make_shared<const std::vector<bool>>(mask_from_dates(parsed, ds.size(), w->first, w->second))};
  mask_cache = std::move(cache);
}

SharedMask TimeBinding::feature_mask(const data::Dataset& ds) const {
  if (!window) return nullptr;
  std::lock_guard lock(mask_cache->mutex);
  auto& e = mask_cache->entry;
  if (e && e->start == window->first && e->end == window->second && e->table == table_of(ds) &&
      same_fields(e->fields, ds.fields))
    return e->mask;
  auto mask = std::make_shared<const std::vector<bool>>(compute_mask(ds, field, window->first, window->second));
  e = TimeMaskCache::Entry{table_of(ds), ds.fields, window->first, window->second, mask};
  return mask;
}

std::vector<bool> TimeBinding::compute_mask(const data::Dataset& ds, std::string_view field, double start,
                                            double end) {
  return mask_from_dates(parse_dates(ds, field), ds.size(), start, end);
}

std::optional<std::pair<double, double>> TimeBinding::field_span(const data::Dataset& ds,
                                                                 std::string_view field) {
  auto parsed = parse_dates(ds, field);
  if (!parsed) return std::nullopt;
  std::optional<std::pair<double, double>> span;
  for (const auto& d : *parsed) {
    if (!d) continue;
    if (!span) span = std::pair{*d, *d};
    span->first = std::min(span->first, *d);
    span->second = std::max(span->second, *d);
  }
  return span;
}

std::vector<std::pair<std::string, double>> date_fields(const data::Dataset& ds) {
  struct Row {
    std::string name;
    int rank;
    double share;
    size_t distinct;
  };
  std::vector<Row> rows;
  for (size_t i = 0; i < ds.fields.size(); ++i) {
    auto kind = dates::detect_kind(ds, i);
    if (!kind || kind->second < 0.6) continue;
    std::unordered_set<std::string> seen;
    size_t n = 0;
    for (const auto& f : ds.features()) {
      if (n++ >= 500) break;
      if (i < f.attrs.size()) seen.insert(f.attrs[i].fmt());
    }
    int rank = kind->first == DateKind::Text ? 0 : kind->first == DateKind::EpochMs ? 1 : 2;
    rows.push_back({ds.fields[i].name, rank, kind->second, seen.size()});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.share != b.share) return a.share > b.share;
    return a.distinct > b.distinct;
  });
  std::vector<std::pair<std::string, double>> out;
  for (auto& r : rows) out.emplace_back(std::move(r.name), r.share);
  return out;
}

}  // namespace tolvane::map
