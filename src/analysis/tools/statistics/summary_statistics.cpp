#include "analysis/tools/statistics/summary_statistics.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/stats/stats.hpp"
#include "analysis/values/statistics.hpp"
#include "analysis/text.hpp"

namespace tolvane::analysis::gp_tools {

namespace {
const nlohmann::json* member(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}
}  // namespace

ToolOutcome summary_statistics(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;

  auto pairs = stats::parse_statistics(ds, member(params, "statistics"));
  if (!pairs) return std::unexpected(pairs.error());
  bool numbers = false;
  if (pairs->empty()) {
    auto name = std::string(trim(get_text(params, "field")));
    if (name.empty()) return std::unexpected(std::string("give the statistics to compute, or a Statistics Field"));
    auto field = resolve_field(ds, name);
    if (!field) return std::unexpected(field.error());
    for (const auto& [unused, statistic] : statistics::default_statistics(name))
      pairs->push_back(stats::StatPair{*field, stats::parse_statistic_name(statistic)->first, 0});
    numbers = true;
  }
  auto cases = stats::field_list_param(ds, member(params, "case"), "Case Field");
  if (!cases) return std::unexpected(cases.error());
  auto separator = stats::separator_param(params);
  if (!separator) return std::unexpected(separator.error());

  std::vector<data::Field> fields;
  for (size_t c : *cases) fields.push_back(ds.fields[c]);
  fields.push_back(data::Field{"FREQUENCY", data::FieldType::Integer, std::nullopt});
  auto stat_fields = stats::output_fields(ds.fields, *pairs, numbers, fields);
  if (!stat_fields) return std::unexpected(stat_fields.error());
  for (size_t c : *cases)
    if (ascii_iequal(ds.fields[c].name, "FREQUENCY"))
      return std::unexpected(fmt::format("the case field '{}' has the name of the output's FREQUENCY field",
                                         ds.fields[c].name));
  fields.insert(fields.end(), stat_fields->begin(), stat_fields->end());
  data::Dataset out(ds.name + "_Statistics", data::GeometryKind::Table, std::move(fields));

  auto records = selected_records(provider, params, "input", ds);
  std::sort(records.begin(), records.end());
  stats::StatNotes notes(pairs->size());
  stats::count_big_integers(notes, ds, records, *pairs, numbers);
  auto groups = stats::group_records(ds, records, *cases);
  for (const auto& g : groups) {
    std::vector<data::Value> row = g.key;
    row.emplace_back(int64_t(g.records.size()));
    auto values = stats::group_values(ds, g.records, *pairs, numbers, *separator, notes.rounded);
    row.insert(row.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    out.push_feature(std::nullopt, std::move(row));
  }
  ToolResult result;
  result.messages.push_back(fmt::format("Summary Statistics: {} rows", groups.size()));
  for (auto& m : stats::notes_messages(notes, *stat_fields)) result.messages.push_back(std::move(m));
  result.output.kind = ToolResultOutput::Kind::Table;
  result.output.dataset = std::move(out);
  return result;
}

}  // namespace tolvane::analysis::gp_tools
