// analysis.route: the shortest route between two points over a line layer's
// features that pass its definition query, added as a one-feature line layer.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/network/route.hpp"
#include "data/text.hpp"
#include "engine/cmd/analysis/analysis_cmds.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/workflows/specs.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"

namespace tolvane::engine::cmd::analyses {

using nlohmann::json;
namespace wf = workflows;

CommandResult route(Session& s, const json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  const Layer* l = s.active_map().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  const data::Dataset& ds = l->dataset;
  if (l->raster || ds.geometry_type != data::GeometryKind::Polyline)
    return std::unexpected(std::string("routes run over a line layer"));
  std::optional<size_t> cost_field;
  if (auto name = params::get_str(params, "costField")) {
    for (size_t i = 0; i < ds.fields.size() && !cost_field; ++i)
      if (data::text::iequals_ascii(ds.fields[i].name, *name)) cost_field = i;
    if (!cost_field) return std::unexpected(fmt::format("no field named '{}'", *name));
  }
  std::vector<size_t> rows;
  const std::vector<bool> shown = l->definition_query_mask();
  for (size_t i = 0; i < ds.size(); ++i)
    if (i >= shown.size() || shown[i]) rows.push_back(i);
  auto from = wf::lon_lat_param(params, "from");
  if (!from) return std::unexpected(from.error());
  auto to = wf::lon_lat_param(params, "to");
  if (!to) return std::unexpected(to.error());
  const double snap = std::clamp(params::get_f64(params, "snapDistance").value_or(1000), 0.0, 1'000'000.0);
  auto found = ::tolvane::analysis::network::route_on_network(ds, rows, *from, *to, cost_field, snap);
  if (!found) return std::unexpected(found.error());

  const std::string layer_name = l->name;
  data::Dataset out(wf::output_name(params, fmt::format("Route on {}", layer_name)), data::GeometryKind::Polyline,
                    {data::Field{"length_km", data::FieldType::Double, std::nullopt},
                     data::Field{"cost", data::FieldType::Double, std::nullopt}});
  data::Line line;
  for (const auto& [x, y] : found->points) line.push_back(data::Point{x, y});
  out.add_feature(data::Geometry{data::MultiLineString{{std::move(line)}}},
                  {data::Value(found->length / 1000), data::Value(found->cost)});
  const uint32_t added = layer::add_layer(s, std::move(out));
  if (found->omitted > 0)
    s.notify(fmt::format("{}: {} segments with invalid coordinates were omitted from the route network", layer_name,
                         found->omitted),
             2);
  auto finite = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
  return json{{"layer", added},
              {"lengthKm", finite(found->length / 1000)},
              {"cost", finite(found->cost)},
              {"segments", found->features.size()}};
}

}  // namespace tolvane::engine::cmd::analyses
