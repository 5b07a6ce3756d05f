#include "analysis/tools/statistics/pivot_table.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/stats/stats.hpp"
#include "analysis/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::analysis::pivot {

namespace {
constexpr size_t kNameChars = 64;
}

std::vector<std::string> column_names(const std::string& pivot_field, const std::vector<data::Value>& values,
                                      const std::vector<data::Field>& row_fields) {
  std::unordered_set<std::string> held;
  for (const auto& f : row_fields) held.insert(ascii_lower(f.name));
  std::vector<std::string> out;
  for (const auto& v : values) {
    const auto* f = v.as_float();
    std::string text = f ? data::shortest_positional(*f) : v.fmt();
    std::string clean;
    size_t chars = 0;
    for (size_t i = 0; i < text.size() && chars < kNameChars;) {
      auto d = data::utf8::decode(text, i);
      bool keep = d.cp == '_' || (d.cp < 128 ? std::isalnum(int(d.cp)) != 0
                                             : data::utf8::is_alphabetic(d.cp) || data::utf8::is_numeric(d.cp));
      if (keep) {
        clean.append(text, i, d.len);
        ++chars;
      } else if (clean.empty() || clean.back() != '_') {
        clean += '_';
        ++chars;
      }
      i += d.len;
    }
    std::string name;
    if (v.as_text()) {
      auto first = clean.find_first_not_of('_');
      clean = first == std::string::npos ? std::string() : clean.substr(first, clean.find_last_not_of('_') - first + 1);
      bool digit_first = !clean.empty() && data::utf8::is_numeric(data::utf8::decode(clean, 0).cp);
      name = clean.empty() || digit_first ? pivot_field + clean : clean;
    } else {
      name = pivot_field + clean;
    }
    std::string unique = name;
    for (uint64_t n = 2; held.count(ascii_lower(unique)); ++n) unique = fmt::format("{}_{}", name, n);
    held.insert(ascii_lower(unique));
    out.push_back(std::move(unique));
  }
  return out;
}

}  // namespace tolvane::analysis::pivot

namespace tolvane::analysis::gp_tools {

namespace {

constexpr size_t kMaxPivotValues = 1000;
constexpr uint64_t kMaxCells = 10'000'000;

std::expected<size_t, std::string> required_field_param(const nlohmann::json& params, const data::Dataset& ds,
                                                        const char* key, const char* label) {
  const nlohmann::json* v = nullptr;
  if (auto it = params.find(key); it != params.end()) v = &*it;
  if (v && !v->is_string() && !v->is_null()) return std::unexpected(fmt::format("'{}' must be a field name", label));
  std::string text = v && v->is_string() ? std::string(trim(v->get_ref<const std::string&>())) : std::string();
  if (text.empty()) return std::unexpected(fmt::format("'{}' is required", label));
  return resolve_field(ds, text);
}

bool no_pivot_value(const data::Value& v) {
  const auto* f = v.as_float();
  return v.is_null() || (f && std::isnan(*f));
}

}  // namespace

ToolOutcome pivot_table(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  const nlohmann::json* fields_value = nullptr;
  if (auto it = params.find("fields"); it != params.end()) fields_value = &*it;
  auto row_fields = stats::field_list_param(ds, fields_value, "Row Field");
  if (!row_fields) return std::unexpected(row_fields.error());
  auto pivot = required_field_param(params, ds, "pivot", "Pivot Field");
  if (!pivot) return std::unexpected(pivot.error());
  auto value = required_field_param(params, ds, "value", "Value Field");
  if (!value) return std::unexpected(value.error());
  if (std::find(row_fields->begin(), row_fields->end(), *pivot) != row_fields->end())
    return std::unexpected(fmt::format("the pivot field '{}' can't also be a row field", ds.fields[*pivot].name));

  std::optional<stats::StatPair> statistic;
  if (auto it = params.find("statistic"); it != params.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("Statistic must be text"));
    auto text = trim(it->get_ref<const std::string&>());
    if (!text.empty()) {
      auto parsed = stats::parse_statistic_name(text);
      if (!parsed)
        return std::unexpected(fmt::format(
            "Statistic must be one of COUNT, SUM, MEAN, MIN, MAX, RANGE, STD, VARIANCE, MEDIAN, P1 to P99, IQR, CV, "
            "MODE, MINORITY, UNIQUE, FIRST, LAST, CONCATENATE, NULLS (not '{}')",
            text));
      statistic = stats::StatPair{*value, parsed->first, parsed->second};
      auto ty = ds.fields[*value].ty;
      bool numeric = ty == data::FieldType::Integer || ty == data::FieldType::Double;
      if (!numeric && !stats::text_takes(parsed->first))
        return std::unexpected(fmt::format("{} needs a numeric value field ('{}' is not)",
                                           stats::statistic_name(parsed->first, parsed->second),
                                           ds.fields[*value].name));
    }
  }
  auto separator = stats::separator_param(params);
  if (!separator) return std::unexpected(separator.error());

  auto records = selected_records(provider, params, "input", ds);
  std::sort(records.begin(), records.end());
  auto pivots = stats::group_records(ds, records, {*pivot});
  uint64_t missing = 0;
  for (const auto& g : pivots)
    if (no_pivot_value(g.key[0])) missing += g.records.size();
  if (missing)
    return std::unexpected(fmt::format("the pivot field '{}' has no value in {}: fill them in, or select the others",
                                       ds.fields[*pivot].name,
                                       missing == 1 ? std::string("1 record") : fmt::format("{} records", missing)));
  if (pivots.size() > kMaxPivotValues)
    return std::unexpected(fmt::format("the pivot field '{}' has {} values, which would make more than {} fields",
                                       ds.fields[*pivot].name, pivots.size(), kMaxPivotValues));
  auto rows = stats::group_records(ds, records, *row_fields);
  const uint64_t width = row_fields->size() + pivots.size();
  if (!rows.empty() && width > kMaxCells / rows.size())
    return std::unexpected(fmt::format("{} rows by {} fields would make more than {} values; select fewer records",
                                       rows.size(), width, kMaxCells));

  std::vector<data::Field> out_fields;
  for (size_t f : *row_fields) out_fields.push_back(ds.fields[f]);
  std::vector<data::Value> pivot_values;
  for (const auto& g : pivots) pivot_values.push_back(g.key[0]);
  auto names = pivot::column_names(ds.fields[*pivot].name, pivot_values, out_fields);
  data::FieldType cell_type = ds.fields[*value].ty;
  if (statistic) {
    auto typed = stats::output_fields(ds.fields, {*statistic}, false, {});
    if (typed && !typed->empty()) cell_type = typed->front().ty;
  }
  std::vector<data::Field> pivot_fields;
  for (auto& n : names) pivot_fields.push_back(data::Field{std::move(n), cell_type, std::nullopt});
  out_fields.insert(out_fields.end(), pivot_fields.begin(), pivot_fields.end());

  stats::StatNotes notes(pivot_fields.size());
  if (statistic) stats::count_big_integers(notes, ds, records, {*statistic}, false);
  std::unordered_map<uint64_t, size_t> position;
  for (size_t i = 0; i < pivots.size(); ++i)
    for (uint64_t r : pivots[i].records) position.emplace(r, i);

  data::Dataset out(output_name(params, ds.name + "_Pivot"), data::GeometryKind::Table, std::move(out_fields));
  const auto& src = ds.features();
  for (const auto& row : rows) {
    std::vector<std::pair<size_t, uint64_t>> cells;
    for (uint64_t r : row.records) cells.emplace_back(position[r], r);
    std::sort(cells.begin(), cells.end());
    std::vector<data::Value> values = row.key;
    values.resize(width);
    for (size_t i = 0; i < cells.size();) {
      size_t j = i;
      while (j < cells.size() && cells[j].first == cells[i].first) ++j;
      const size_t at = row_fields->size() + cells[i].first;
      if (!statistic) {
        if (j - i > 1) {
          std::string where;
          for (size_t k = 0; k < row_fields->size(); ++k)
            where += fmt::format("{}{} = {}", where.empty() ? "" : ", ", ds.fields[(*row_fields)[k]].name, row.key[k].fmt());
          where += fmt::format("{}{} = {}", where.empty() ? "" : ", ", ds.fields[*pivot].name,
                               pivot_values[cells[i].first].fmt());
          return std::unexpected(fmt::format(
              "{} records have {}: give a Statistic to combine them, or choose Row Fields that tell them apart", j - i,
              where));
        }
        const auto& attrs = src[cells[i].second].attrs;
        if (*value < attrs.size()) values[at] = attrs[*value];
      } else {
        std::vector<uint64_t> run;
        for (size_t k = i; k < j; ++k) run.push_back(cells[k].second);
        std::vector<uint64_t> rounded(1, 0);
        auto v = stats::group_values(ds, run, {*statistic}, false, *separator, rounded);
        notes.rounded[cells[i].first] += rounded[0];
        values[at] = std::move(v[0]);
      }
      i = j;
    }
    out.push_feature(std::nullopt, std::move(values));
  }
  ToolResult result;
  result.messages.push_back(fmt::format("Pivot Table: {} rows, {} pivot fields", rows.size(), pivot_fields.size()));
  for (auto& m : stats::notes_messages(notes, pivot_fields)) result.messages.push_back(std::move(m));
  result.output.kind = ToolResultOutput::Kind::Table;
  result.output.dataset = std::move(out);
  return result;
}

}  // namespace tolvane::analysis::gp_tools
