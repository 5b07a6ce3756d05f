// analysis.interpolate: an inverse-distance-weighted surface from a numeric
// field of a layer's features, framed by the geoprocessing environment when
// it holds an extent or a cell size.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/raster/idw.hpp"
#include "data/geometry/helpers.hpp"
#include "data/text.hpp"
#include "engine/cmd/analysis/analysis_cmds.hpp"
#include "engine/cmd/gp/env.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/workflows/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::analyses {

using nlohmann::json;
namespace ro = ::tolvane::analysis::rasterops;
namespace wf = workflows;

std::expected<wf::RasterResult, std::string> IdwJob::run() const {
  std::vector<ro::ValuePoint> pts;
  pts.reserve(points.size());
  for (const auto& p : points) pts.push_back({p.x, p.y, p.value});
  geom::Extent box{min_x, min_y, max_x, max_y};
  auto raster = ro::idw_interpolate(pts, box, cell_size, power, name, neighbours);
  if (!raster) return std::unexpected(raster.error());
  return wf::raster_with_geotiff(std::move(*raster));
}

std::expected<IdwJob, std::string> interpolate_setup(Session& s, const json& params) {
  auto layer = wf::resolve_feature_layer(s, params);
  if (!layer) return std::unexpected(layer.error());
  const data::Dataset& ds = (*layer)->dataset;
  auto field = params::get_str(params, "field");
  if (!field) return std::unexpected(std::string("field is required"));
  std::optional<size_t> fi;
  for (size_t i = 0; i < ds.fields.size() && !fi; ++i)
    if (data::text::iequals_ascii(ds.fields[i].name, *field)) fi = i;
  if (!fi) return std::unexpected(fmt::format("no field named '{}'", *field));

  IdwJob job;
  for (const auto& f : ds.features()) {
    if (!f.geometry) continue;
    auto p = data::geometry::representative_point(*f.geometry);
    if (!p || *fi >= f.attrs.size()) continue;
    auto v = f.attrs[*fi].is_number();
    if (!v) continue;
    job.points.push_back({p->x, p->y, *v});
  }

  const gp::GpEnvironment env = gp::read_environment(s.project.gp_env);
  constexpr double inf = std::numeric_limits<double>::infinity();
  double x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
  if (env.extent) {
    std::tie(x0, y0, x1, y1) = std::tuple{(*env.extent)[0], (*env.extent)[1], (*env.extent)[2], (*env.extent)[3]};
  } else {
    for (const auto& p : job.points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    if (x0 <= x1 && y0 <= y1) {
      const double wx = std::max((x1 - x0) * 0.05, 0.01), wy = std::max((y1 - y0) * 0.05, 0.01);
      x0 -= wx, x1 += wx, y0 -= wy, y1 += wy;
    }
  }
  job.min_x = x0, job.min_y = y0, job.max_x = x1, job.max_y = y1;
  if (auto c = params::get_f64(params, "cellSize")) {
    job.cell_size = *c;
  } else if (env.cell_size) {
    job.cell_size = *env.cell_size;
  } else if (x0 <= x1 && y0 <= y1) {
    job.cell_size = std::max(std::max(x1 - x0, y1 - y0) / 300, 0.00001);
  } else {
    job.cell_size = 0.00001;
  }
  job.name = wf::output_name(params, fmt::format("{}_{}_idw", ds.name, *field));
  job.power = std::clamp(params::get_f64(params, "power").value_or(2), 0.5, 10.0);
  job.neighbours = 12;
  if (params.contains("neighbors"))
    if (auto n = wf::whole_number(params["neighbors"])) job.neighbours = std::max<uint64_t>(*n, 1);
  return job;
}

CommandResult interpolate(Session& s, const json& params) {
  return wf::run_deferred(s, params, "Interpolate (IDW)", [](Session& session, const json& p)
                                                              -> std::expected<wf::RasterJob, std::string> {
    auto job = interpolate_setup(session, p);
    if (!job) return std::unexpected(job.error());
    return wf::RasterJob([j = std::move(*job)] { return j.run(); });
  });
}

}  // namespace tolvane::engine::cmd::analyses
