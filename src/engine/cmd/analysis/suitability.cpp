// analysis.suitability: each criterion scores one band of a raster by value
// ranges on the first criterion's grid; the scores are combined by weights.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/raster/grid.hpp"
#include "analysis/raster/overlay.hpp"
#include "engine/cmd/analysis/analysis_cmds.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/workflows/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::analyses {

using nlohmann::json;
namespace dr = data::raster;
namespace ro = ::tolvane::analysis::rasterops;
namespace wf = workflows;

namespace {

std::expected<std::shared_ptr<const dr::RasterData>, std::string> criterion_raster(const Session& s,
                                                                                    const json& c) {
  if (!c.is_object() || !c.contains("layer") || !c["layer"].is_string())
    return std::unexpected(std::string("each criterion names a raster layer"));
  return wf::raster_layer_by_name(s, c["layer"].get_ref<const std::string&>());
}

// The entries whose numeric members are exactly three numbers.
std::vector<ro::ValueRange> usable_ranges(const json& list) {
  std::vector<ro::ValueRange> out;
  for (const auto& e : list) {
    if (!e.is_array()) continue;
    std::vector<double> n;
    for (const auto& m : e)
      if (m.is_number()) n.push_back(m.get<double>());
    if (n.size() == 3) out.push_back({n[0], n[1], n[2]});
  }
  return out;
}

}  // namespace

CommandResult suitability(Session& s, const json& params) {
  auto it = params.is_object() ? params.find("criteria") : params.end();
  if (!params.is_object() || it == params.end() || !it->is_array())
    return std::unexpected(std::string("criteria is required"));
  const json& criteria = *it;
  if (criteria.empty() || criteria.size() > 20) return std::unexpected(std::string("give 1 to 20 criteria"));
  auto first = criterion_raster(s, criteria[0]);
  if (!first) return std::unexpected(first.error());
  const std::shared_ptr<const dr::RasterData> target = *first;

  std::vector<ro::Criterion> scored;
  for (const json& c : criteria) {
    auto raster = criterion_raster(s, c);
    if (!raster) return std::unexpected(raster.error());
    const dr::RasterData& r = **raster;
    const uint64_t band = wf::band_param(c);
    if (auto e = wf::check_band(r, band)) return std::unexpected(*e);
    auto values = ro::band_on_grid(r, size_t(band - 1), *target);
    if (!values) return std::unexpected(values.error());
    // Cells the band cannot give become the marker before scoring.
    for (float& v : *values)
      if (!ro::is_valid(r, v)) v = ro::kResultNodata;
    std::vector<std::vector<float>> bands;
    bands.push_back(std::move(*values));
    auto wrapped = ro::result_raster(*target, r.name, std::move(bands));
    if (!wrapped) return std::unexpected(wrapped.error());
    auto ranges = c.contains("ranges") && c["ranges"].is_array() ? usable_ranges(c["ranges"])
                                                                  : std::vector<ro::ValueRange>{};
    if (ranges.empty()) return std::unexpected(std::string("each criterion has ranges [[lo, hi, score], …]"));
    auto scores = ro::remap_ranges(*wrapped, 0, ranges, false);
    if (!scores) return std::unexpected(scores.error());
    const double weight = c.contains("weight") && c["weight"].is_number() ? c["weight"].get<double>() : 1.0;
    scored.push_back({std::move(*scores), weight});
  }
  auto combined = ro::weighted_overlay(scored);
  if (!combined) return std::unexpected(combined.error());
  std::vector<std::vector<float>> bands;
  bands.push_back(std::move(*combined));
  auto out = ro::result_raster(*target, wf::output_name(params, "Suitability"), std::move(bands));
  if (!out) return std::unexpected(out.error());
  return wf::add_raster_output(s, std::move(*out));
}

}  // namespace tolvane::engine::cmd::analyses
