#include <array>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/stats/stats.hpp"
#include "analysis/text.hpp"

namespace tolvane::analysis::stats {

namespace {

constexpr std::array<std::string_view, 19> kNames = {
    "COUNT", "SUM", "MEAN", "MIN", "MAX", "RANGE", "STD", "VARIANCE", "MEDIAN", "P",
    "IQR", "CV", "MODE", "MINORITY", "UNIQUE", "FIRST", "LAST", "CONCATENATE", "NULLS"};
constexpr const char* kAllNames =
    "COUNT, SUM, MEAN, MIN, MAX, RANGE, STD, VARIANCE, MEDIAN, P1 to P99, IQR, CV, MODE, "
    "MINORITY, UNIQUE, FIRST, LAST, CONCATENATE, NULLS";
constexpr size_t kMaxPairs = 256;
constexpr size_t kMaxSeparator = 256;

bool numeric(data::FieldType t) { return t == data::FieldType::Integer || t == data::FieldType::Double; }

}  // namespace

bool text_takes(Statistic s) {
  switch (s) {
    case Statistic::Count: case Statistic::Min: case Statistic::Max: case Statistic::Mode:
    case Statistic::Minority: case Statistic::Unique: case Statistic::First: case Statistic::Last:
    case Statistic::Concatenate: case Statistic::Nulls:
      return true;
    default:
      return false;
  }
}

std::optional<std::pair<Statistic, uint8_t>> parse_statistic_name(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  for (size_t i = 0; i < kNames.size(); ++i)
    if (i != size_t(Statistic::Percentile) && ascii_iequal(kNames[i], text))
      return std::pair{Statistic(i), uint8_t(0)};
  if (text[0] != 'P' && text[0] != 'p') return std::nullopt;
  auto digits = text.substr(1);
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 99) return std::nullopt;
  return std::pair{Statistic::Percentile, uint8_t(n)};
}

std::string statistic_name(Statistic s, uint8_t percent) {
  if (s == Statistic::Percentile) return fmt::format("P{}", percent);
  return std::string(kNames[size_t(s)]);
}

std::expected<std::vector<StatPair>, std::string> parse_statistics(const data::Dataset& ds,
                                                                   const nlohmann::json* value) {
  std::vector<StatPair> pairs;
  if (!value || value->is_null()) return pairs;
  nlohmann::json parsed;
  const nlohmann::json* v = value;
  if (value->is_string()) {
    const auto& s = value->get_ref<const std::string&>();
    if (trim(s).empty()) return pairs;
    try {
      parsed = nlohmann::json::parse(s);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(fmt::format("Statistics: {}", e.what()));
    }
    v = &parsed;
  }
  if (!v->is_array())
    return std::unexpected(
        std::string(R"(Statistics must be a list such as [{"field": "income", "statistic": "MEAN"}])"));
  if (v->size() > kMaxPairs)
    return std::unexpected(fmt::format("Statistics can list at most {} pairs (not {})", kMaxPairs, v->size()));
  for (const auto& e : *v) {
    std::string_view field_text;
    if (e.is_object())
      if (auto it = e.find("field"); it != e.end() && it->is_string())
        field_text = trim(it->get_ref<const std::string&>());
    if (field_text.empty()) return std::unexpected(std::string(R"(each statistic needs a "field")"));
    auto field = resolve_field(ds, field_text);
    if (!field) return std::unexpected(field.error());
    std::string stat_text;
    if (auto it = e.find("statistic"); it != e.end() && it->is_string()) stat_text = it->get<std::string>();
    auto stat = parse_statistic_name(stat_text);
    if (!stat)
      return std::unexpected(fmt::format("the statistic for '{}' must be one of {} (not '{}')", field_text,
                                         kAllNames, trim(stat_text)));
    if (!numeric(ds.fields[*field].ty) && !text_takes(stat->first))
      return std::unexpected(fmt::format("{} needs a numeric field ('{}' is not)",
                                         statistic_name(stat->first, stat->second), field_text));
    StatPair pair{*field, stat->first, stat->second};
    for (const auto& p : pairs)
      if (p.field == pair.field && p.statistic == pair.statistic && p.percent == pair.percent)
        return std::unexpected(fmt::format("{} of '{}' is listed twice",
                                           statistic_name(pair.statistic, pair.percent), field_text));
    pairs.push_back(pair);
  }
  return pairs;
}

std::expected<std::string, std::string> separator_param(const nlohmann::json& params) {
  auto it = params.find("separator");
  if (it == params.end() || it->is_null()) return std::string(", ");
  if (!it->is_string()) return std::unexpected(std::string("Separator must be text"));
  const auto& s = it->get_ref<const std::string&>();
  if (s.size() > kMaxSeparator)
    return std::unexpected(fmt::format("Separator can be at most {} bytes", kMaxSeparator));
  return s;
}

std::expected<std::vector<size_t>, std::string> field_list_param(const data::Dataset& ds,
                                                                 const nlohmann::json* value,
                                                                 std::string_view label) {
  std::vector<std::string> names;
  if (!value || value->is_null()) return std::vector<size_t>{};
  if (value->is_string()) {
    names.emplace_back(trim(value->get_ref<const std::string&>()));
  } else if (value->is_array()) {
    for (const auto& e : *value) {
      if (!e.is_string()) return std::unexpected(fmt::format("{}s must be field names", label));
      names.emplace_back(trim(e.get_ref<const std::string&>()));
    }
  } else {
    return std::unexpected(fmt::format("{} must be a field name or a list of them", label));
  }
  std::string lower = ascii_lower(label);
  std::vector<size_t> out;
  for (const auto& name : names) {
    if (name.empty()) continue;
    auto f = resolve_field(ds, name);
    if (!f) return std::unexpected(f.error());
    for (size_t prev : out) {
      if (prev == *f) return std::unexpected(fmt::format("{} '{}' is listed twice", lower, name));
      if (ascii_iequal(ds.fields[prev].name, ds.fields[*f].name))
        return std::unexpected(fmt::format("{}s can't differ only in case ('{}')", lower, name));
    }
    out.push_back(*f);
  }
  return out;
}

std::expected<std::vector<data::Field>, std::string> output_fields(
    const std::vector<data::Field>& fields, const std::vector<StatPair>& pairs, bool numbers,
    const std::vector<data::Field>& already) {
  std::vector<data::Field> out;
  for (const auto& p : pairs) {
    const auto& src = fields[p.field];
    data::Field f;
    f.name = statistic_name(p.statistic, p.percent) + "_" + src.name;
    switch (p.statistic) {
      case Statistic::Count: case Statistic::Unique: case Statistic::Nulls:
        f.ty = data::FieldType::Integer;
        break;
      case Statistic::Concatenate:
        f.ty = data::FieldType::Text;
        break;
      default:
        f.ty = (numeric(src.ty) || numbers || !text_takes(p.statistic)) ? data::FieldType::Double
                                                                       : data::FieldType::Text;
    }
    for (const std::vector<data::Field>* list : {&already, static_cast<const std::vector<data::Field>*>(&out)})
      for (const auto& g : *list)
        if (ascii_iequal(g.name, f.name))
          return std::unexpected(fmt::format("the output would have two fields named '{}'", f.name));
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace tolvane::analysis::stats
