#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "analysis/params.hpp"
#include "analysis/stats/stats.hpp"
#include "analysis/text.hpp"
#include "analysis/values/statistics.hpp"

namespace tolvane::analysis::stats {

namespace {

using data::Value;
using i128 = __int128;
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kTwo63 = 9223372036854775808.0;

// One field's values over a group, read once and shared by its statistics.
struct FieldValues {
  bool numbers = true;
  std::vector<double> floats;
  std::vector<std::optional<int64_t>> twins;  // empty when no value is an exact whole number
  std::vector<std::string> texts;
  uint64_t missing = 0;
  uint64_t big = 0;
  std::optional<std::vector<double>> sorted_floats;
  std::optional<std::vector<std::string>> sorted_texts;
  std::optional<std::vector<Value>> sorted_values;

  const std::vector<double>& sorted() {
    if (!sorted_floats) {
      sorted_floats = floats;
      std::sort(sorted_floats->begin(), sorted_floats->end());
    }
    return *sorted_floats;
  }
  const std::vector<std::string>& sorted_t() {
    if (!sorted_texts) {
      sorted_texts = texts;
      std::sort(sorted_texts->begin(), sorted_texts->end());
    }
    return *sorted_texts;
  }
  const std::vector<Value>& values() {
    if (!sorted_values) {
      std::vector<Value> v;
      v.reserve(floats.size());
      for (size_t i = 0; i < floats.size(); ++i)
        v.push_back(i < twins.size() && twins[i] ? Value(*twins[i]) : Value(floats[i]));
      std::stable_sort(v.begin(), v.end(), [](const Value& a, const Value& b) { return compare_numbers(a, b) < 0; });
      sorted_values = std::move(v);
    }
    return *sorted_values;
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The exact integer a numeric text stands for, when it is whole and fits.
std::optional<int64_t> exact_twin(std::string_view t, bool& past_range) {
  past_range = false;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  std::string_view mant = t, exp = "0";
  bool has_exp = false, has_point = false;
  if (auto e = t.find_first_of("eE"); e != std::string_view::npos) {
    mant = t.substr(0, e);
    exp = t.substr(e + 1);
    has_exp = true;
  }
  std::string_view ip = mant, fp;
  if (auto p = mant.find('.'); p != std::string_view::npos) {
    ip = mant.substr(0, p);
    fp = mant.substr(p + 1);
    has_point = true;
  }
  for (char c : ip) if (!is_digit(c)) return std::nullopt;
  for (char c : fp) if (!is_digit(c)) return std::nullopt;
  int32_t e = 0;
  {
    std::string_view ex = exp;
    if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
    if (ex.empty()) return std::nullopt;
    auto [ptr, ec] = std::from_chars(ex.data(), ex.data() + ex.size(), e);
    if (ec != std::errc() || ptr != ex.data() + ex.size()) return std::nullopt;
  }
  std::string digits = std::string(ip) + std::string(fp);
  size_t nz = digits.find_first_not_of('0');
  digits = nz == std::string::npos ? std::string() : digits.substr(nz);
  int64_t shift = int64_t(e) - int64_t(fp.size());
  if (shift < 0) {
    uint64_t drop = uint64_t(-shift);
    if (drop >= digits.size()) {
      if (digits.find_first_not_of('0') != std::string::npos) return std::nullopt;
      digits.clear();
    } else {
      for (size_t i = digits.size() - drop; i < digits.size(); ++i)
        if (digits[i] != '0') return std::nullopt;
      digits.resize(digits.size() - drop);
    }
  } else if (shift > 0 && !digits.empty()) {
    if (digits.size() + uint64_t(shift) > 400) return std::nullopt;
    digits.append(size_t(shift), '0');
  }
  if (digits.empty()) return int64_t{0};
  if (negative) digits.insert(digits.begin(), '-');
  int64_t out = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    if (!has_point && !has_exp) past_range = true;
    return std::nullopt;
  }
  return out;
}

std::optional<double> read_float(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::string s(t);
  if (s[0] == '+') s.erase(0, 1);
  double d = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

const Value& value_at(const data::Dataset& ds, uint64_t record, size_t field) {
  static const Value null;
  if (record >= ds.size()) return null;
  const auto& attrs = ds.features()[record].attrs;
  return field < attrs.size() ? attrs[field] : null;
}

FieldValues read_field_values(const data::Dataset& ds, const std::vector<uint64_t>& records, size_t field,
                              bool numbers) {
  FieldValues fv;
  auto ty = ds.fields[field].ty;
  fv.numbers = numbers || ty == data::FieldType::Integer || ty == data::FieldType::Double;
  bool any_twin = false;
  for (uint64_t r : records) {
    const Value& v = value_at(ds, r, field);
    if (v.is_null()) {
      ++fv.missing;
      continue;
    }
    if (!fv.numbers) {
      fv.texts.push_back(v.fmt());
      continue;
    }
    std::optional<int64_t> twin;
    if (auto* i = v.as_int()) {
      fv.floats.push_back(double(*i));
      twin = *i;
    } else if (auto* d = v.as_float()) {
      if (!std::isfinite(*d)) {
        ++fv.missing;
        continue;
      }
      fv.floats.push_back(*d);
    } else if (auto* b = v.as_bool()) {
      fv.floats.push_back(*b ? 1.0 : 0.0);
    } else if (auto* s = v.as_text()) {
      auto t = trim(*s);
      auto d = read_float(t);
      if (!d) {
        ++fv.missing;
        continue;
      }
      fv.floats.push_back(*d);
      bool past = false;
      twin = exact_twin(t, past);
      if (past) ++fv.big;
    }
    any_twin = any_twin || twin.has_value();
    fv.twins.push_back(twin);
  }
  if (!any_twin) fv.twins.clear();
  return fv;
}

Value float_value(double d) {
  if (!std::isfinite(d)) return Value();
  if (d == 0) d = 0.0;
  return Value(d);
}

double percentile(const std::vector<double>& s, double p) {
  size_t n = s.size();
  double q = p * double(n - 1) / 100.0;
  size_t i = size_t(std::floor(q));
  double a = s[i];
  double b = i + 1 < n ? s[i + 1] : a;
  if (b == a) return a;
  return a * (1 - (q - double(i))) + b * (q - double(i));
}

std::string twin_text(const FieldValues& fv, size_t i) {
  if (i < fv.twins.size() && fv.twins[i]) return fmt::format("{}", *fv.twins[i]);
  return number_text(fv.floats[i]);
}

// MODE (most) or MINORITY (fewest) over runs of equal sorted items.
template <typename T, typename Eq>
size_t pick_run(const std::vector<T>& sorted, bool most, Eq eq) {
  size_t best = 0, best_len = 0;
  bool first = true;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i + 1;
    while (j < sorted.size() && eq(sorted[i], sorted[j])) ++j;
    size_t len = j - i;
    if (first || (most ? len > best_len : len < best_len)) {
      best = i;
      best_len = len;
      first = false;
    }
    i = j;
  }
  return best;
}

Value compute_statistic(Statistic s, uint8_t percent, FieldValues& fv, const std::string& sep) {
  size_t n = fv.numbers ? fv.floats.size() : fv.texts.size();
  switch (s) {
    case Statistic::Count: return Value(int64_t(n));
    case Statistic::Nulls: return Value(int64_t(fv.missing));
    case Statistic::Unique: {
      if (n == 0) return Value(int64_t{0});
      int64_t u = 1;
      if (!fv.numbers) {
        const auto& t = fv.sorted_t();
        for (size_t i = 1; i < t.size(); ++i) u += t[i] != t[i - 1];
      } else if (fv.twins.empty()) {
        const auto& f = fv.sorted();
        for (size_t i = 1; i < f.size(); ++i) u += f[i] != f[i - 1];
      } else {
        const auto& v = fv.values();
        for (size_t i = 1; i < v.size(); ++i) u += compare_numbers(v[i], v[i - 1]) != 0;
      }
      return Value(u);
    }
    case Statistic::Concatenate: {
      if (n == 0) return Value();
      std::string out;
      for (size_t i = 0; i < n; ++i) {
        if (i) out += sep;
        out += fv.numbers ? twin_text(fv, i) : fv.texts[i];
      }
      return Value(std::move(out));
    }
    default: break;
  }
  if (n == 0) return Value();
  if (!fv.numbers) {
    switch (s) {
      case Statistic::Min: return Value(fv.sorted_t().front());
      case Statistic::Max: return Value(fv.sorted_t().back());
      case Statistic::First: return Value(fv.texts.front());
      case Statistic::Last: return Value(fv.texts.back());
      case Statistic::Mode: case Statistic::Minority: {
        const auto& t = fv.sorted_t();
        return Value(t[pick_run(t, s == Statistic::Mode, std::equal_to<>())]);
      }
      default: return Value();
    }
  }
  const auto& f = fv.floats;
  auto sum = [&] {
    double a = 0;
    for (double x : f) a += x;
    return a;
  };
  auto variance = [&] {
    double mean = sum() / double(n);
    double a = 0;
    for (double x : f) a += (x - mean) * (x - mean);
    return a / double(n);
  };
  switch (s) {
    case Statistic::Sum: return float_value(sum());
    case Statistic::Mean: return float_value(sum() / double(n));
    case Statistic::Min: return float_value(fv.sorted().front());
    case Statistic::Max: return float_value(fv.sorted().back());
    case Statistic::Range: return float_value(fv.sorted().back() - fv.sorted().front());
    case Statistic::Variance: return float_value(variance());
    case Statistic::Std: return float_value(std::sqrt(variance()));
    case Statistic::Cv: {
      double mean = sum() / double(n);
      if (mean == 0) return Value();
      return float_value(std::sqrt(variance()) / mean);
    }
    case Statistic::Median: return float_value(percentile(fv.sorted(), 50));
    case Statistic::Percentile: return float_value(percentile(fv.sorted(), percent));
    case Statistic::Iqr: return float_value(percentile(fv.sorted(), 75) - percentile(fv.sorted(), 25));
    case Statistic::First: return float_value(f.front());
    case Statistic::Last: return float_value(f.back());
    case Statistic::Mode: case Statistic::Minority: {
      bool most = s == Statistic::Mode;
      if (fv.twins.empty()) {
        const auto& sf = fv.sorted();
        return float_value(sf[pick_run(sf, most, std::equal_to<>())]);
      }
      const auto& v = fv.values();
      const Value& pick = *statistics::mode_or_minority(v, most);
      return float_value(pick.as_int() ? double(*pick.as_int()) : *pick.as_float());
    }
    default: return Value();
  }
}

// A whole value: an exact twin, or a float without fraction inside the 64-bit range.
std::optional<i128> whole(const FieldValues& fv, size_t i) {
  if (i < fv.twins.size() && fv.twins[i]) return i128(*fv.twins[i]);
  double d = fv.floats[i];
  if (d == std::trunc(d) && d >= -kTwo63 && d < kTwo63) return i128(int64_t(d));
  return std::nullopt;
}

bool differs(double result, i128 exact) {
  if (result != std::trunc(result)) return true;
  if (result >= 1.7e38 || result <= -1.7e38) return true;
  return i128(result) != exact;
}

std::optional<i128> value_whole(const Value& v) {
  if (auto* i = v.as_int()) return i128(*i);
  return std::nullopt;
}

bool is_rounded(Statistic s, FieldValues& fv, const Value& result) {
  const double* r = result.as_float();
  if (!r || !fv.numbers || fv.twins.empty()) return false;
  size_t n = fv.floats.size();
  auto all_whole = [&](auto&& fn) {
    for (size_t i = 0; i < n; ++i) {
      auto w = whole(fv, i);
      if (!w) return false;
      fn(*w);
    }
    return true;
  };
  switch (s) {
    case Statistic::Sum: {
      i128 total = 0;
      return all_whole([&](i128 w) { total += w; }) && differs(*r, total);
    }
    case Statistic::Mean: {
      i128 total = 0;
      if (!all_whole([&](i128 w) { total += w; })) return false;
      if (total % i128(n) != 0) return false;
      return differs(*r, total / i128(n));
    }
    case Statistic::Range: {
      i128 lo = 0, hi = 0;
      bool first = true;
      if (!all_whole([&](i128 w) {
            if (first || w < lo) lo = w;
            if (first || w > hi) hi = w;
            first = false;
          }))
        return false;
      return differs(*r, hi - lo);
    }
    case Statistic::First: case Statistic::Last: {
      size_t i = s == Statistic::First ? 0 : n - 1;
      return i < fv.twins.size() && fv.twins[i] && differs(*r, *fv.twins[i]);
    }
    case Statistic::Min: case Statistic::Max: case Statistic::Mode: case Statistic::Minority: {
      if (std::fabs(*r) < kTwo53) return false;
      const auto& v = fv.values();
      const Value* pick = nullptr;
      if (s == Statistic::Min) pick = &v.front();
      else if (s == Statistic::Max) pick = &v.back();
      else pick = statistics::mode_or_minority(v, s == Statistic::Mode);
      auto w = value_whole(*pick);
      return w && differs(*r, *w);
    }
    case Statistic::Median: case Statistic::Percentile: case Statistic::Iqr: {
      // Exact percentiles in hundredths over the sorted values.
      const auto& v = fv.values();
      bool any_big = false;
      for (const auto& x : v)
        if (auto w = value_whole(x); w && (*w > i128(kTwo53) || *w < -i128(kTwo53))) any_big = true;
      if (!any_big) return false;
      auto exact = [&](int p, bool& big) -> std::optional<i128> {
        uint64_t m = uint64_t(p) * (n - 1);
        size_t i = m / 100, f = m % 100;
        auto a = value_whole(v[i]);
        if (!a) return std::nullopt;
        big = *a > i128(kTwo53) || *a < -i128(kTwo53);
        if (f == 0) return 100 * *a;
        auto b = value_whole(v[i + 1]);
        if (!b) return std::nullopt;
        big = big || *b > i128(kTwo53) || *b < -i128(kTwo53);
        return i128(100 - f) * *a + i128(f) * *b;
      };
      if (s == Statistic::Iqr) {
        bool b1 = false, b2 = false;
        auto hi = exact(75, b1), lo = exact(25, b2);
        if (!hi || !lo || !(b1 || b2) || (*hi - *lo) % 100 != 0) return false;
        return differs(*r, (*hi - *lo) / 100);
      }
      return false;  // set below by the caller with the percent
    }
    default: return false;
  }
}

bool is_rounded_percentile(int p, FieldValues& fv, const Value& result) {
  const double* r = result.as_float();
  if (!r || !fv.numbers || fv.twins.empty()) return false;
  const auto& v = fv.values();
  size_t n = v.size();
  bool any_big = false;
  for (const auto& x : v)
    if (auto w = value_whole(x); w && (*w > i128(kTwo53) || *w < -i128(kTwo53))) any_big = true;
  if (!any_big) return false;
  uint64_t m = uint64_t(p) * (n - 1);
  size_t i = m / 100, f = m % 100;
  auto a = value_whole(v[i]);
  if (!a) return false;
  bool big = *a > i128(kTwo53) || *a < -i128(kTwo53);
  i128 hundredths = 100 * *a;
  if (f != 0) {
    auto b = value_whole(v[i + 1]);
    if (!b) return false;
    big = big || *b > i128(kTwo53) || *b < -i128(kTwo53);
    hundredths = i128(100 - f) * *a + i128(f) * *b;
  }
  if (!big || hundredths % 100 != 0) return false;
  return differs(*r, hundredths / 100);
}

Value normalised(const Value& v) {
  if (auto* d = v.as_float()) {
    if (std::isnan(*d)) return Value(std::numeric_limits<double>::quiet_NaN());
    if (*d == 0) return Value(0.0);
  }
  return v;
}

struct KeyHash {
  size_t operator()(const GroupKey& k) const {
    size_t h = k.size();
    for (const auto& v : k) {
      size_t x = v.v.index();
      if (auto* i = v.as_int()) x ^= std::hash<int64_t>()(*i);
      else if (auto* d = v.as_float()) x ^= std::isnan(*d) ? 0x9e37 : std::hash<double>()(*d);
      else if (auto* s = v.as_text()) x ^= std::hash<std::string>()(*s);
      else if (auto* b = v.as_bool()) x ^= *b;
      h = h * 1000003u ^ x;
    }
    return h;
  }
};
struct KeyEq {
  bool operator()(const GroupKey& a, const GroupKey& b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].v.index() != b[i].v.index()) return false;
      if (auto* x = a[i].as_float()) {
        double y = *b[i].as_float();
        if (std::isnan(*x) && std::isnan(y)) continue;
        if (*x != y) return false;
      } else if (!(a[i] == b[i])) {
        return false;
      }
    }
    return true;
  }
};

int kind_rank(const Value& v) {
  if (v.is_null()) return 0;
  if (v.as_text()) return 2;
  return 1;
}

int text_compare(const std::string& a, const std::string& b) {
  auto la = icu::UnicodeString::fromUTF8(a);
  auto lb = icu::UnicodeString::fromUTF8(b);
  la.toLower(icu::Locale::getRoot());
  lb.toLower(icu::Locale::getRoot());
  int c = la.compareCodePointOrder(lb);
  if (c != 0) return c < 0 ? -1 : 1;
  int d = a.compare(b);
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

int type_rank(const Value& v) {
  if (v.as_bool()) return 0;
  if (v.as_int()) return 1;
  return 2;
}

}  // namespace

int compare_numbers(const Value& a, const Value& b) {
  auto as_float = [](const Value& v) {
    if (auto* d = v.as_float()) return std::isnan(*d) ? std::numeric_limits<double>::quiet_NaN() : (*d == 0 ? 0.0 : *d);
    return std::numeric_limits<double>::quiet_NaN();
  };
  auto as_int = [](const Value& v) -> std::optional<int64_t> {
    if (auto* i = v.as_int()) return *i;
    if (auto* b = v.as_bool()) return int64_t(*b);
    return std::nullopt;
  };
  auto ia = as_int(a), ib = as_int(b);
  if (ia && ib) return *ia < *ib ? -1 : (*ia > *ib ? 1 : 0);
  auto int_vs_float = [](int64_t i, double f) {
    if (std::isnan(f) || f >= kTwo63) return -1;
    if (f < -kTwo63) return 1;
    double ip = std::trunc(f);
    int64_t fi = int64_t(ip);
    if (i != fi) return i < fi ? -1 : 1;
    double frac = f - ip;
    return frac > 0 ? -1 : (frac < 0 ? 1 : 0);
  };
  if (ia) return int_vs_float(*ia, as_float(b));
  if (ib) return -int_vs_float(*ib, as_float(a));
  double x = as_float(a), y = as_float(b);
  bool nx = std::isnan(x), ny = std::isnan(y);
  if (nx || ny) return nx == ny ? 0 : (nx ? 1 : -1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int compare_keys(const GroupKey& a, const GroupKey& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const Value& x = a[i];
    const Value& y = b[i];
    int rx = kind_rank(x), ry = kind_rank(y);
    if (rx != ry) return rx < ry ? -1 : 1;
    if (rx == 0) continue;
    int c = 0;
    if (rx == 2) {
      c = text_compare(*x.as_text(), *y.as_text());
    } else {
      c = compare_numbers(x, y);
      if (c == 0) c = type_rank(x) < type_rank(y) ? -1 : (type_rank(x) > type_rank(y) ? 1 : 0);
    }
    if (c != 0) return c;
  }
  return 0;
}

void count_big_integers(StatNotes& notes, const data::Dataset& ds, const std::vector<uint64_t>& records,
                        const std::vector<StatPair>& pairs, bool numbers) {
  std::vector<size_t> seen;
  for (const auto& p : pairs) {
    if (std::find(seen.begin(), seen.end(), p.field) != seen.end()) continue;
    seen.push_back(p.field);
    auto fv = read_field_values(ds, records, p.field, numbers);
    if (fv.big == 0) continue;
    const auto& name = ds.fields[p.field].name;
    auto it = std::find_if(notes.big_integers.begin(), notes.big_integers.end(),
                           [&](const auto& e) { return e.first == name; });
    if (it == notes.big_integers.end()) notes.big_integers.emplace_back(name, fv.big);
    else it->second += fv.big;
  }
}

std::vector<Group> group_records(const data::Dataset& ds, const std::vector<uint64_t>& records,
                                 const std::vector<size_t>& keys) {
  std::vector<Group> groups;
  if (keys.empty()) {
    if (!records.empty()) groups.push_back(Group{{}, records});
    return groups;
  }
  std::unordered_map<GroupKey, size_t, KeyHash, KeyEq> index;
  for (uint64_t r : records) {
    GroupKey key;
    key.reserve(keys.size());
    for (size_t k : keys) key.push_back(normalised(value_at(ds, r, k)));
    auto [it, fresh] = index.try_emplace(key, groups.size());
    if (fresh) groups.push_back(Group{std::move(key), {}});
    groups[it->second].records.push_back(r);
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return compare_keys(a.key, b.key) < 0; });
  return groups;
}

std::vector<Value> group_values(const data::Dataset& ds, const std::vector<uint64_t>& records,
                                const std::vector<StatPair>& pairs, bool numbers, const std::string& separator,
                                std::vector<uint64_t>& rounded) {
  std::map<size_t, FieldValues> read;
  std::vector<Value> out;
  out.reserve(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& p = pairs[i];
    auto it = read.find(p.field);
    if (it == read.end()) it = read.emplace(p.field, read_field_values(ds, records, p.field, numbers)).first;
    auto& fv = it->second;
    Value v = compute_statistic(p.statistic, p.percent, fv, separator);
    bool r = p.statistic == Statistic::Median       ? is_rounded_percentile(50, fv, v)
             : p.statistic == Statistic::Percentile ? is_rounded_percentile(p.percent, fv, v)
                                                    : is_rounded(p.statistic, fv, v);
    if (r && i < rounded.size()) ++rounded[i];
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<std::string> notes_messages(const StatNotes& notes, const std::vector<data::Field>& stat_fields) {
  std::vector<std::string> out;
  uint64_t total = 0;
  std::string names;
  for (size_t i = 0; i < notes.rounded.size(); ++i) {
    if (!notes.rounded[i]) continue;
    total += notes.rounded[i];
    if (i < stat_fields.size()) {
      if (!names.empty()) names += ", ";
      names += stat_fields[i].name;
    }
  }
  if (total)
    out.push_back(fmt::format(
        "{} {} rounded in {}: a decimal field holds whole numbers exactly only up to 2^53 (9007199254740992)",
        total, total == 1 ? "result" : "results", names));
  uint64_t big = 0;
  std::string fields;
  for (const auto& [name, count] : notes.big_integers) {
    big += count;
    if (!fields.empty()) fields += ", ";
    fields += name;
  }
  if (big) {
    bool one = big == 1;
    out.push_back(fmt::format(
        "{} whole {} written as text in {} {} past the 64-bit integer range and {} read as {}, so statistics of {} may be rounded",
        big, one ? "number" : "numbers", fields, one ? "is" : "are", one ? "was" : "were",
        one ? "a decimal" : "decimals", one ? "it" : "them"));
  }
  return out;
}

}  // namespace tolvane::analysis::stats
