#include <algorithm>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/stats/stats.hpp"
#include "analysis/text.hpp"
#include "analysis/tools/geometry/geometry_tools.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

struct Group {
  data::Value key;
  std::vector<planar::GeomPtr> members;
  std::vector<uint64_t> positions;
};

const nlohmann::json* member(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

}  // namespace

ToolOutcome dissolve(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  if (ds.geometry_type != data::GeometryKind::Polygon)
    return std::unexpected(std::string("Dissolve needs a polygon layer"));
  std::optional<size_t> field;
  // A field given as something other than a name is refused, not read as no
  // field: that would merge every polygon into one without a word.
  if (const auto* given = member(params, "field"); given && !given->is_null() && !given->is_string())
    return std::unexpected(fmt::format("Dissolve Field must be a field name, not {}", given->dump()));
  const std::string field_text = get_text(params, "field");
  if (auto name = trim(field_text); !name.empty()) {
    auto f = resolve_field(ds, name);
    if (!f) return std::unexpected(f.error());
    field = *f;
  }
  auto pairs = stats::parse_statistics(ds, member(params, "statistics"));
  if (!pairs) return std::unexpected(pairs.error());
  auto separator = stats::separator_param(params);
  if (!separator) return std::unexpected(separator.error());

  // Repeated positions of a selection count once, in first-seen order.
  auto positions = selected_records(provider, params, "input", ds);
  if (!std::is_sorted(positions.begin(), positions.end()) ||
      std::adjacent_find(positions.begin(), positions.end()) != positions.end()) {
    std::vector<uint64_t> seen(positions), unique;
    std::sort(seen.begin(), seen.end());
    std::vector<bool> taken(seen.size(), false);
    for (uint64_t p : positions) {
      size_t at = size_t(std::lower_bound(seen.begin(), seen.end(), p) - seen.begin());
      if (!taken[at]) unique.push_back(p);
      taken[at] = true;
    }
    positions = std::move(unique);
  }

  std::vector<Group> groups;
  for (uint64_t pos : positions) {
    const auto& f = ds.features()[pos];
    auto* mp = f.geometry ? std::get_if<data::MultiPolygon>(&*f.geometry) : nullptr;
    if (!mp) continue;
    data::Value key = field && *field < f.attrs.size() ? f.attrs[*field] : data::Value{};
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
    if (it == groups.end()) {
      groups.push_back(Group{std::move(key), {}, {}});
      it = groups.end() - 1;
    }
    it->members.push_back(planar::polygons_to_mercator(mp->polygons, true));
    it->positions.push_back(pos);
  }

  std::vector<data::Field> fields;
  if (field) fields.push_back(ds.fields[*field]);
  fields.push_back(data::Field{"count", data::FieldType::Integer, std::nullopt});
  auto stat_fields = stats::output_fields(ds.fields, *pairs, false, fields);
  if (!stat_fields) return std::unexpected(stat_fields.error());
  fields.insert(fields.end(), stat_fields->begin(), stat_fields->end());
  data::Dataset out(output_name(params, ds.name + "_Dissolve"), data::GeometryKind::Polygon, std::move(fields));

  stats::StatNotes notes(pairs->size());
  if (!pairs->empty()) {
    std::vector<uint64_t> all;
    for (const auto& g : groups) all.insert(all.end(), g.positions.begin(), g.positions.end());
    std::sort(all.begin(), all.end());
    stats::count_big_integers(notes, ds, all, *pairs, false);
  }
  for (auto& g : groups) {
    std::vector<const GEOSGeometry*> parts;
    for (const auto& m : g.members) parts.push_back(m.get());
    auto united = planar::unite(parts);
    g.members.clear();
    std::vector<data::Value> values;
    if (field) values.push_back(g.key);
    values.emplace_back(int64_t(g.positions.size()));
    if (!pairs->empty()) {
      std::sort(g.positions.begin(), g.positions.end());
      g.positions.erase(std::unique(g.positions.begin(), g.positions.end()), g.positions.end());
      auto stat_values = stats::group_values(ds, g.positions, *pairs, false, *separator, notes.rounded);
      values.insert(values.end(), std::make_move_iterator(stat_values.begin()),
                    std::make_move_iterator(stat_values.end()));
    }
    out.add_feature(planar::from_mercator_multipolygon(united.get()), std::move(values));
  }

  ToolResult r;
  r.messages.push_back(fmt::format("Dissolve: {} features", out.size()));
  for (auto& m : stats::notes_messages(notes, *stat_fields)) r.messages.push_back(std::move(m));
  r.output.kind = ToolResultOutput::Kind::Layer;
  r.output.dataset = std::move(out);
  return r;
}

}  // namespace tolvane::analysis::gp_tools
