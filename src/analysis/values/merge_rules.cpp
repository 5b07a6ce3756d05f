#include "analysis/values/merge_rules.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::analysis {

namespace {

// Trimmed of every Unicode white-space character at both ends.
std::string_view unicode_trim(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end) {
    auto d = data::utf8::decode(s, begin);
    if (!data::utf8::is_white_space(d.cp)) break;
    begin += d.len;
  }
  while (end > begin) {
    size_t prev = data::utf8::prev_boundary(s, end);
    if (!data::utf8::is_white_space(data::utf8::decode(s, prev).cp)) break;
    end = prev;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

namespace values {

std::optional<double> reads_as_number(const data::Value& v) {
  if (const auto* i = v.as_int()) return double(*i);
  if (const auto* f = v.as_float()) return std::isfinite(*f) ? std::optional(*f) : std::nullopt;
  if (const auto* b = v.as_bool()) return *b ? 1.0 : 0.0;
  if (const auto* t = v.as_text()) {
    auto s = unicode_trim(*t);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    double d = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (!s.empty() && ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(d)) return d;
  }
  return std::nullopt;
}

std::optional<int64_t> as_whole_int(const data::Value& v) {
  if (const auto* i = v.as_int()) return *i;
  auto x = reads_as_number(v);
  if (!x || *x != std::trunc(*x) || *x < -9223372036854775808.0 || *x >= 9223372036854775808.0) return std::nullopt;
  return int64_t(*x);
}

}  // namespace values

namespace merge_rules {

using values::as_whole_int;
using values::reads_as_number;

namespace {

constexpr std::array<const char*, 8> kNames = {"first", "last", "sum", "mean", "min", "max", "count", "join"};

// Floats in their total order: -0.0 below +0.0.
int64_t total_order_key(double d) {
  auto bits = std::bit_cast<int64_t>(d);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

// -1, 0, 1 comparing two values under the field type's ordering.
int compare(const data::Value& a, const data::Value& b, data::FieldType type) {
  bool numeric = type == data::FieldType::Integer || type == data::FieldType::Double;
  if (numeric) {
    auto x = reads_as_number(a), y = reads_as_number(b);
    if (x && y) {
      auto kx = total_order_key(*x), ky = total_order_key(*y);
      return kx < ky ? -1 : kx > ky ? 1 : 0;
    }
  }
  auto ta = a.fmt(), tb = b.fmt();
  int c = ta.compare(tb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

const data::Value* extreme(const std::vector<data::Value>& values, data::FieldType type, bool largest) {
  bool numeric = type == data::FieldType::Integer || type == data::FieldType::Double;
  const data::Value* held = nullptr;
  for (const auto& v : values) {
    if (v.is_null() || (numeric && !reads_as_number(v))) continue;
    if (!held) held = &v;
    else if (int c = compare(v, *held, type); largest ? c > 0 : c < 0) held = &v;
  }
  return held;
}

}  // namespace

const data::Value* max_value(const std::vector<data::Value>& values, data::FieldType type) {
  return extreme(values, type, true);
}

const data::Value* min_value(const std::vector<data::Value>& values, data::FieldType type) {
  return extreme(values, type, false);
}

std::expected<std::vector<MergeRule>, std::string> parse(const nlohmann::json* value, const data::Dataset& join) {
  std::vector<MergeRule> rules;
  if (!value || value->is_null()) return rules;
  nlohmann::json parsed;
  const nlohmann::json* list = value;
  if (value->is_string()) {
    auto text = trim(value->get_ref<const std::string&>());
    if (text.empty()) return rules;
    try {
      parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(fmt::format("Merge rules: {}", e.what()));
    }
    list = &parsed;
  }
  if (!list->is_array())
    return std::unexpected(std::string(R"(Merge rules must be a list such as [{"field": "units", "rule": "sum"}])"));
  for (const auto& element : *list) {
    const nlohmann::json* f = nullptr;
    if (element.is_object())
      if (auto it = element.find("field"); it != element.end() && it->is_string()) f = &*it;
    std::string field = f ? std::string(trim(f->get_ref<const std::string&>())) : std::string();
    if (field.empty()) return std::unexpected(std::string(R"(each merge rule needs a "field")"));
    auto index = resolve_field(join, field);
    if (!index) return std::unexpected(index.error());
    std::string rule_text;
    if (auto it = element.find("rule"); it != element.end() && it->is_string())
      rule_text = std::string(trim(it->get_ref<const std::string&>()));
    size_t kind = kNames.size();
    for (size_t k = 0; k < kNames.size(); ++k)
      if (ascii_iequal(rule_text, kNames[k])) kind = k;
    if (kind == kNames.size())
      return std::unexpected(fmt::format(
          "merge rule for '{}' must be one of first, last, sum, mean, min, max, count, join (not '{}')", field,
          rule_text));
    auto type = join.fields[*index].ty;
    bool numeric = type == data::FieldType::Integer || type == data::FieldType::Double;
    auto mk = MergeKind(kind);
    if ((mk == MergeKind::Sum || mk == MergeKind::Mean) && !numeric)
      return std::unexpected(fmt::format("merge rule '{}' needs a numeric field ('{}' is not)", kNames[kind], field));
    if ((mk == MergeKind::Min || mk == MergeKind::Max) && type == data::FieldType::Boolean)
      return std::unexpected(
          fmt::format("merge rule '{}' needs a numeric or text field ('{}' is not)", kNames[kind], field));
    for (const auto& r : rules)
      if (r.field == *index) return std::unexpected(fmt::format("'{}' has more than one merge rule", field));
    MergeRule rule;
    rule.field = *index;
    rule.kind = mk;
    if (auto it = element.find("delimiter"); it != element.end() && !it->is_null()) {
      if (!it->is_string()) return std::unexpected(fmt::format("the delimiter for '{}' must be text", field));
      rule.delimiter = it->get<std::string>();
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

data::Value apply(const MergeRule& rule, data::FieldType type, const std::vector<data::Value>& values) {
  switch (rule.kind) {
    case MergeKind::First:
      return values.empty() ? data::Value() : values.front();
    case MergeKind::Last:
      return values.empty() ? data::Value() : values.back();
    case MergeKind::Sum: {
      bool any = false;
      if (type == data::FieldType::Integer) {
        int64_t total = 0;
        for (const auto& v : values)
          if (auto i = as_whole_int(v)) {
            if (__builtin_add_overflow(total, *i, &total)) return data::Value();
            any = true;
          }
        return any ? data::Value(total) : data::Value();
      }
      double total = 0;
      for (const auto& v : values)
        if (auto x = reads_as_number(v)) total += *x, any = true;
      return any ? data::Value(total) : data::Value();
    }
    case MergeKind::Mean: {
      double total = 0;
      uint64_t n = 0;
      for (const auto& v : values)
        if (auto x = reads_as_number(v)) total += *x, ++n;
      return n ? data::Value(total / double(n)) : data::Value();
    }
    case MergeKind::Min:
    case MergeKind::Max: {
      const data::Value* v = rule.kind == MergeKind::Max ? max_value(values, type) : min_value(values, type);
      return v ? *v : data::Value();
    }
    case MergeKind::Count: {
      int64_t n = 0;
      for (const auto& v : values) n += v.is_null() ? 0 : 1;
      return data::Value(n);
    }
    case MergeKind::Join: {
      std::string out;
      bool first = true;
      for (const auto& v : values) {
        if (v.is_null()) continue;
        if (!first) out += rule.delimiter;
        out += v.fmt();
        first = false;
      }
      return data::Value(std::move(out));
    }
  }
  return data::Value();
}

}  // namespace merge_rules
}  // namespace tolvane::analysis
