#include "analysis/values/profile.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "analysis/params.hpp"
#include "analysis/text.hpp"

namespace tolvane::analysis {

namespace profile {

namespace {
constexpr size_t kMaxTexts = 100000;

std::optional<double> number_of(const data::Value& v) {
  if (auto* i = v.as_int()) return double(*i);
  if (auto* f = v.as_float()) return std::isfinite(*f) ? std::optional<double>(*f) : std::nullopt;
  if (auto* b = v.as_bool()) return *b ? 1.0 : 0.0;
  if (auto* s = v.as_text()) {
    std::string t(trim(*s));
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(d)) return std::nullopt;
    return d;
  }
  return std::nullopt;
}
}  // namespace

std::vector<FieldProfile> field_profile(const data::Dataset& ds) {
  std::vector<FieldProfile> out;
  for (size_t f = 0; f < ds.fields.size(); ++f) {
    const auto& field = ds.fields[f];
    FieldProfile p;
    p.name = field.name;
    p.type = data::field_type_word(field.ty);
    p.rows = ds.size();
    bool numeric = field.ty == data::FieldType::Integer || field.ty == data::FieldType::Double;
    uint64_t count = 0;
    double sum = 0, lo = 0, hi = 0;
    std::unordered_map<std::string, uint64_t> texts;
    for (const auto& feature : ds.features()) {
      if (f >= feature.attrs.size() || feature.attrs[f].is_null()) {
        ++p.nulls;
        continue;
      }
      const auto& v = feature.attrs[f];
      if (numeric)
        if (auto n = number_of(v)) {
          lo = count ? std::min(lo, *n) : *n;
          hi = count ? std::max(hi, *n) : *n;
          sum += *n;
          ++count;
        }
      if (p.truncated) continue;
      auto text = v.fmt();
      auto it = texts.find(text);
      if (it != texts.end()) ++it->second;
      else if (texts.size() >= kMaxTexts) p.truncated = true;
      else texts.emplace(std::move(text), 1);
    }
    if (count > 0) {
      p.min = lo;
      p.max = hi;
      p.mean = sum / double(count);
    }
    p.distinct = texts.size();
    std::vector<std::pair<std::string, uint64_t>> all(texts.begin(), texts.end());
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (all.size() > 5) all.resize(5);
    p.top = std::move(all);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace profile

namespace labels {
std::vector<std::string> number_labels(const std::vector<double>& values, uint64_t first_row,
                                       const std::vector<std::optional<int64_t>>& integers) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (size_t k = 0; k < values.size(); ++k) {
    uint64_t row = first_row + k;
    if (row < integers.size() && integers[row]) out.push_back(std::to_string(*integers[row]));
    else out.push_back(number_text(values[k]));
  }
  return out;
}
}  // namespace labels

namespace values {
std::vector<data::Value> range_or_null(const std::vector<data::Value>* row, size_t start, size_t end) {
  std::vector<data::Value> out;
  for (size_t c = start; c < end; ++c) out.push_back(row && c < row->size() ? (*row)[c] : data::Value{});
  return out;
}
}  // namespace values

}  // namespace tolvane::analysis
