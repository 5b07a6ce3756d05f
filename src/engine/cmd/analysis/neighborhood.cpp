// analysis.neighborhood: what lies within a distance of a point, layer by
// layer: counts, the nearest distance and sums of the numeric fields; it can
// select what it found.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "analysis/near/rank.hpp"
#include "data/text.hpp"
#include "engine/cmd/analysis/analysis_cmds.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"

namespace tolvane::engine::cmd::analyses {

using nlohmann::json;

namespace {

json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

bool shown_with_groups(const Map& m, const Layer& l) {
  if (!l.visible) return false;
  for (uint32_t g : m.enclosing_groups(l.id))
    if (const auto* group = m.group_by_id(g); group && !group->visible) return false;
  return true;
}

}  // namespace

CommandResult neighborhood(Session& s, const json& params) {
  auto lon = params::get_f64(params, "lon");
  if (!lon) return std::unexpected(std::string("lon is required"));
  auto lat = params::get_f64(params, "lat");
  if (!lat) return std::unexpected(std::string("lat is required"));
  auto radius = params::get_f64(params, "radius");
  if (!radius || !(*radius > 0)) return std::unexpected(std::string("radius is required (metres)"));
  const double r = std::min(*radius, 5'000'000.0);
  std::optional<std::vector<std::string>> filter;
  if (params.is_object())
    if (auto it = params.find("layers"); it != params.end() && it->is_array()) {
      filter.emplace();
      for (const auto& e : *it)
        if (e.is_string()) filter->push_back(data::text::ascii_lower(e.get_ref<const std::string&>()));
    }

  struct Found {
    uint32_t layer;
    std::vector<uint64_t> positions;
  };
  std::vector<Found> found;
  json layers = json::array();
  const Map& m = s.active_map();
  for (const auto& l : m.layers) {
    if (!shown_with_groups(m, l) || l.raster || l.graphics) continue;
    if (filter && std::find(filter->begin(), filter->end(), data::text::ascii_lower(l.name)) == filter->end())
      continue;
    const data::Dataset& ds = l.dataset;
    const std::vector<bool> shown = l.definition_query_mask();
    std::vector<uint64_t> candidates;
    for (uint64_t i = 0; i < ds.size(); ++i)
      if (i >= shown.size() || shown[i]) candidates.push_back(i);
    auto ranked = ::tolvane::analysis::near::rank_by_distance(ds, candidates, *lon, *lat, r);
    if (ranked.empty()) continue;
    std::vector<std::pair<std::string, size_t>> numeric;
    for (size_t f = 0; f < ds.fields.size(); ++f)
      if (ds.fields[f].ty == data::FieldType::Integer || ds.fields[f].ty == data::FieldType::Double)
        numeric.emplace_back(ds.fields[f].name, f);
    std::sort(numeric.begin(), numeric.end());
    json sums = json::object();
    for (const auto& [name, f] : numeric) {
      double sum = 0;
      for (const auto& [pos, d] : ranked) {
        const auto& attrs = ds.features()[pos].attrs;
        if (f >= attrs.size()) continue;
        if (auto n = attrs[f].is_number()) sum += *n;
      }
      sums[name] = finite_or_null(sum);
    }
    layers.push_back(json{{"layer", l.name},
                          {"count", ranked.size()},
                          {"nearestKm", finite_or_null(ranked.front().second / 1000)},
                          {"sums", std::move(sums)}});
    Found hit{l.id, {}};
    for (const auto& [pos, d] : ranked) hit.positions.push_back(pos);
    std::sort(hit.positions.begin(), hit.positions.end());
    found.push_back(std::move(hit));
  }
  if (params::get_bool(params, "select").value_or(false)) {
    Map& am = s.active_map_mut();
    for (auto& l : am.layers) l.selection.clear();
    for (auto& f : found)
      if (Layer* l = am.layer_by_id(f.layer)) l->selection = std::move(f.positions);
  }
  return json{{"radiusKm", r / 1000}, {"layers", std::move(layers)}};
}

}  // namespace tolvane::engine::cmd::analyses
