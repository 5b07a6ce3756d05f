// analysis.lineOfSight: whether a target can be seen from an observer over an
// elevation raster, the seen and hidden stretches of the line as a layer
// styled by visibility, and a thinned profile.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/raster/visibility.hpp"
#include "engine/cmd/analysis/analysis_cmds.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/workflows/specs.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"

namespace tolvane::engine::cmd::analyses {

using nlohmann::json;
namespace ro = ::tolvane::analysis::rasterops;
namespace wf = workflows;

namespace {

constexpr size_t kSamples = 400;

json finite_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

}  // namespace

CommandResult line_of_sight(Session& s, const json& params) {
  auto layer = params::get_str(params, "layer");
  if (!layer) return std::unexpected(std::string("layer is required"));
  auto raster = wf::raster_layer_by_name(s, *layer);
  if (!raster) return std::unexpected(raster.error());
  auto from = wf::point_param(params, "from");
  if (!from) return std::unexpected(from.error());
  auto to = wf::point_param(params, "to");
  if (!to) return std::unexpected(to.error());
  const auto& r = **raster;
  const uint64_t band = wf::band_param(params);
  if (auto e = wf::check_band(r, band)) return std::unexpected(*e);
  const double observer = params::get_f64(params, "observerHeight").value_or(1.7);
  const double target = params::get_f64(params, "targetHeight").value_or(0);
  auto sight = ro::line_of_sight(r, size_t(band - 1), *from, *to, observer, target, kSamples);
  if (!sight) return std::unexpected(std::string("the observer is outside the raster or on no-data"));

  data::Dataset ds(wf::output_name(params, "Line of Sight"), data::GeometryKind::Polyline,
                   {data::Field{"visible", data::FieldType::Boolean, std::nullopt}});
  // Neighbouring stretches share their boundary point.
  data::Line stretch;
  bool flag = false;
  auto close = [&](bool seen) {
    if (stretch.size() >= 2)
      ds.add_feature(data::Geometry{data::MultiLineString{{stretch}}}, {data::Value(seen)});
  };
  for (size_t k = 0; k < sight->samples.size(); ++k) {
    const auto& p = sight->samples[k];
    if (k > 0 && p.seen != flag) {
      close(flag);
      data::Point last = stretch.back();
      stretch.clear();
      stretch.push_back(last);
    }
    stretch.push_back(data::Point{p.lon, p.lat});
    flag = p.seen;
  }
  close(flag);

  const uint32_t id = layer::add_layer(s, std::move(ds));
  if (map::Layer* l = s.active_map_mut().layer_by_id(id)) {
    auto built = map::Renderer::unique_values_for_field(l->dataset, {}, "visible",
                                                        map::Ramp(map::BuiltInRamp::Harbour),
                                                        l->renderer.representative_symbol());
    if (built) l->renderer = built->renderer;
  }

  json profile = json::array();
  for (size_t k = 0; k < sight->samples.size(); k += 4) {
    const auto& p = sight->samples[k];
    profile.push_back({{"distance", finite_or_null(p.distance)}, {"elevation", finite_or_null(p.value)},
                       {"visible", p.seen}});
  }
  return json{{"layer", id}, {"visible", sight->target_seen}, {"profile", std::move(profile)}};
}

}  // namespace tolvane::engine::cmd::analyses
