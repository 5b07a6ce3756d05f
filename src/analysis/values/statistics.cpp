#include "analysis/values/statistics.hpp"

#include <cmath>

#include "analysis/stats/stats.hpp"

namespace tolvane::analysis {
namespace statistics {
namespace {

constexpr double kTwo63 = 9223372036854775808.0;

data::Value as_value(const NumericEntry& e) { return e.is_int ? data::Value(e.integer) : data::Value(e.value); }

std::optional<__int128> whole(const NumericEntry& e) {
  if (e.is_int) return __int128(e.integer);
  double d = e.value;
  if (std::isfinite(d) && d == std::trunc(d) && d >= -kTwo63 && d < kTwo63) return __int128(int64_t(d));
  return std::nullopt;
}

std::optional<__int128> exact_extreme(const std::vector<NumericEntry>& column, bool largest) {
  std::optional<__int128> best;
  for (const auto& e : column) {
    auto w = whole(e);
    if (!w) continue;
    if (!best || (largest ? *w > *best : *w < *best)) best = w;
  }
  return best;
}

}  // namespace

const data::Value* mode_or_minority(const std::vector<data::Value>& sorted, bool mode) {
  if (sorted.empty()) return nullptr;
  // The statistics ordering's equality is the run equality: numbers by value,
  // and Null, texts and NaN all one value.
  auto equal = [](const data::Value& a, const data::Value& b) { return stats::compare_numbers(a, b) == 0; };
  size_t best = 0, best_len = 0;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i + 1;
    while (j < sorted.size() && equal(sorted[i], sorted[j])) ++j;
    size_t len = j - i;
    if (best_len == 0 || (mode ? len > best_len : len < best_len)) {
      best = i;
      best_len = len;
    }
    i = j;
  }
  return &sorted[best];
}

std::optional<data::Value> column_max(const std::vector<NumericEntry>& column) {
  if (column.empty()) return std::nullopt;
  data::Value held = as_value(column.front());
  for (size_t i = 1; i < column.size(); ++i) {
    data::Value v = as_value(column[i]);
    if (stats::compare_numbers(held, v) <= 0) held = std::move(v);
  }
  return held;
}

std::optional<data::Value> column_min(const std::vector<NumericEntry>& column) {
  if (column.empty()) return std::nullopt;
  data::Value held = as_value(column.front());
  for (size_t i = 1; i < column.size(); ++i) {
    data::Value v = as_value(column[i]);
    if (stats::compare_numbers(held, v) > 0) held = std::move(v);
  }
  return held;
}

std::optional<__int128> exact_max(const std::vector<NumericEntry>& column) { return exact_extreme(column, true); }
std::optional<__int128> exact_min(const std::vector<NumericEntry>& column) { return exact_extreme(column, false); }

std::vector<std::pair<std::string, std::string>> default_statistics(const std::string& field) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* s : {"COUNT", "SUM", "MEAN", "MIN", "MAX", "STD"}) out.emplace_back(field, s);
  return out;
}

}  // namespace statistics

namespace fields {

void lowercase_names(std::set<std::string>& names, const std::vector<data::Field>& fields) {
  for (const auto& f : fields) {
    std::string lower = f.name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    names.insert(std::move(lower));
  }
}

}  // namespace fields
}  // namespace tolvane::analysis
