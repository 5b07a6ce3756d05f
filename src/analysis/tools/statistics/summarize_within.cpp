#include "analysis/tools/statistics/summarize_within.hpp"

#include <algorithm>
#include <new>

#include <fmt/format.h>

#include "analysis/geo/geos.hpp"
#include "analysis/grid_index.hpp"
#include "analysis/params.hpp"
#include "analysis/stats/stats.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

struct PolygonItem {
  geo::Shape polygons;  // Web Mercator metres
  uint64_t record = 0;
  geom::Extent box;
};

}  // namespace

ToolOutcome count_points(const InputProvider& provider, const nlohmann::json& params) {
  auto polygons_p = layer_param(provider, params, "polygons");
  if (!polygons_p) return std::unexpected(polygons_p.error());
  auto points_p = layer_param(provider, params, "points");
  if (!points_p) return std::unexpected(points_p.error());
  const data::Dataset& polygons = **polygons_p;
  const data::Dataset& points = **points_p;

  const nlohmann::json* stats_value = nullptr;
  if (params.is_object())
    if (auto it = params.find("statistics"); it != params.end()) stats_value = &*it;
  auto pairs = stats::parse_statistics(points, stats_value);
  if (!pairs) return std::unexpected(pairs.error());
  std::string separator = ", ";
  if (!pairs->empty()) {
    auto sep = stats::separator_param(params);
    if (!sep) return std::unexpected(sep.error());
    separator = *sep;
  }

  data::Dataset out = polygons;
  out.name = output_name(params, polygons.name + "_Summarize");
  const size_t count_at = out.ensure_field("point_count", data::FieldType::Integer);
  std::vector<data::Field> stat_fields;
  if (!pairs->empty()) {
    auto fields = stats::output_fields(points.fields, *pairs, false, out.fields);
    if (!fields) return std::unexpected(fields.error());
    stat_fields = std::move(*fields);
  }

  std::vector<PolygonItem> items;
  std::vector<geom::Extent> boxes;
  const auto& prow = out.features();
  for (uint64_t r = 0; r < prow.size(); ++r) {
    const auto* mp = prow[r].geometry ? std::get_if<data::MultiPolygon>(&*prow[r].geometry) : nullptr;
    if (!mp) continue;
    PolygonItem item;
    item.polygons.geom = geo::to_mercator_geo(*prow[r].geometry);
    item.record = r;
    item.box = geo::bounding_rect(item.polygons.geom.get());
    boxes.push_back(item.box);
    items.push_back(std::move(item));
  }
  auto grid = GridIndex::build(boxes);

  auto wanted = selected_records(provider, params, "points", points);
  wanted = unique_indices(std::move(wanted));
  std::vector<uint64_t> counts(prow.size(), 0);
  std::vector<std::vector<uint64_t>> members(pairs->empty() ? 0 : prow.size());
  std::vector<uint64_t> used;
  const auto& rows = points.features();
  for (uint64_t p : wanted) {
    if (!rows[p].geometry) continue;
    auto geo = geo::to_mercator_geo(*rows[p].geometry);
    auto box = geo::bounding_rect(geo.get());
    bool inside_any = false;
    for (uint64_t c : grid.query(box)) {
      const auto& item = items[c];
      if (!boxes_meet(item.box, box) || !geo::meets(item.polygons, geo.get())) continue;
      ++counts[item.record];
      inside_any = true;
      if (!pairs->empty()) {
        auto& list = members[item.record];
        try {
          if (list.size() == list.capacity()) list.reserve(std::max<size_t>(4, list.size() * 2));
        } catch (const std::bad_alloc& e) {
          return std::unexpected(fmt::format(
              "Summarize Within: not enough memory to keep each polygon's points for its statistics: {}", e.what()));
        }
        list.push_back(p);
      }
    }
    if (!pairs->empty() && inside_any) used.push_back(p);
  }

  uint64_t total = 0;
  auto& out_rows = out.features_mut();
  for (uint64_t r = 0; r < out_rows.size(); ++r) {
    auto& attrs = out_rows[r].attrs;
    if (attrs.size() <= count_at) attrs.resize(count_at + 1);
    attrs[count_at] = data::Value(int64_t(counts[r]));
    total += counts[r];
  }

  ToolResult result;
  result.messages.push_back(fmt::format("Summarize Within: {} points counted", total));
  if (!pairs->empty()) {
    out.fields.insert(out.fields.end(), stat_fields.begin(), stat_fields.end());
    stats::StatNotes notes(pairs->size());
    stats::count_big_integers(notes, points, used, *pairs, false);
    for (uint64_t r = 0; r < out_rows.size(); ++r) {
      auto& attrs = out_rows[r].attrs;
      const size_t base = out.fields.size() - stat_fields.size();
      attrs.resize(out.fields.size());
      auto& list = members[r];
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
      auto values = stats::group_values(points, list, *pairs, false, separator, notes.rounded);
      for (size_t k = 0; k < values.size(); ++k) attrs[base + k] = std::move(values[k]);
    }
    for (auto& m : stats::notes_messages(notes, stat_fields)) result.messages.push_back(std::move(m));
  }
  result.output.kind = ToolResultOutput::Kind::Layer;
  result.output.dataset = std::move(out);
  return result;
}

}  // namespace tolvane::analysis::gp_tools
