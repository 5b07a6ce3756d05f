// analysis.viewshed: the cells of an elevation raster an observer sees. The
// job holds the raster and its numbers, so a host may run it elsewhere and
// hand back its result through "ran".
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/raster/grid.hpp"
#include "analysis/raster/visibility.hpp"
#include "engine/cmd/analysis/analysis_cmds.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/workflows/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::analyses {

using nlohmann::json;
namespace dr = data::raster;
namespace ro = ::tolvane::analysis::rasterops;
namespace wf = workflows;

std::expected<wf::RasterJob, std::string> viewshed_job(Session& s, const json& params) {
  auto layer = params::get_str(params, "layer");
  if (!layer) return std::unexpected(std::string("layer is required"));
  auto raster = wf::raster_layer_by_name(s, *layer);
  if (!raster) return std::unexpected(raster.error());
  auto lon = params::get_f64(params, "lon");
  if (!lon) return std::unexpected(std::string("lon is required"));
  auto lat = params::get_f64(params, "lat");
  if (!lat) return std::unexpected(std::string("lat is required"));
  const dr::RasterData& r = **raster;
  const uint64_t band = wf::band_param(params);
  if (auto e = wf::check_band(r, band)) return std::unexpected(*e);
  const auto [dx, dy] = ro::cell_metres(r);
  const double radius = std::clamp(
      params::get_f64(params, "radius").value_or(std::hypot(double(r.width) * dx, double(r.height) * dy)), 1.0,
      500'000.0);
  const double height = std::clamp(params::get_f64(params, "height").value_or(1.7), 0.0, 10'000.0);
  const std::string name = wf::output_name(params, fmt::format("{}_viewshed", r.name));
  std::shared_ptr<const dr::RasterData> held = *raster;
  return wf::RasterJob([=]() -> std::expected<wf::RasterResult, std::string> {
    auto cells = ro::viewshed(*held, size_t(band - 1), *lon, *lat, height, radius);
    if (!cells) return std::unexpected(cells.error());
    const uint64_t visible = uint64_t(std::count(cells->begin(), cells->end(), 1.0f));
    std::vector<std::vector<float>> bands;
    bands.push_back(std::move(*cells));
    auto out = ro::result_raster(*held, name, std::move(bands));
    if (!out) return std::unexpected(out.error());
    return wf::raster_with_geotiff(std::move(*out), json{{"visibleCells", visible}});
  });
}

CommandResult viewshed(Session& s, const json& params) {
  return wf::run_deferred(s, params, "Viewshed", &viewshed_job);
}

}  // namespace tolvane::engine::cmd::analyses
