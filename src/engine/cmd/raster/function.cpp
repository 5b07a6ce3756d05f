#include "engine/cmd/raster/function.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/raster/grid.hpp"
#include "analysis/raster/overlay.hpp"
#include "analysis/raster/terrain.hpp"
#include "engine/cmd/gp/env.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/workflows/raster_result.hpp"
#include "engine/cmd/workflows/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::raster {

using nlohmann::json;
namespace dr = data::raster;
namespace ro = ::tolvane::analysis::rasterops;
namespace wf = workflows;

namespace {

constexpr size_t kMaxRanges = 1000;

std::optional<std::string> function_name(const json& step) {
  if (!step.is_object()) return std::nullopt;
  auto it = step.find("function");
  if (it == step.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The first `limit` entries as [lo, hi, value]: the numeric members of an
// array, exactly three of them.
std::optional<std::vector<ro::ValueRange>> read_ranges(const json& list, size_t limit) {
  std::vector<ro::ValueRange> out;
  for (size_t i = 0; i < list.size() && i < limit; ++i) {
    const json& e = list[i];
    if (!e.is_array()) return std::nullopt;
    std::vector<double> n;
    for (const auto& m : e)
      if (m.is_number()) n.push_back(m.get<double>());
    if (n.size() != 3) return std::nullopt;
    out.push_back({n[0], n[1], n[2]});
  }
  return out;
}

}  // namespace

std::string chain_step_error(size_t index, std::string_view function, std::string_view error) {
  return fmt::format("step {} ({}): {}", index + 1, function, error);
}

std::expected<std::vector<float>, std::string> apply_function(const Session& s, const dr::RasterData& r,
                                                              const json& step) {
  const uint64_t b = wf::band_param(step);
  if (auto e = wf::check_band(r, b)) return std::unexpected(*e);
  const size_t band = size_t(b - 1);
  const double z = std::clamp(params::get_f64(step, "zFactor").value_or(1.0), 0.0001, 100'000.0);
  auto fn = function_name(step);
  if (!fn) return std::unexpected(std::string("function is required"));
  if (*fn == "slope") return ro::slope(r, band, z);
  if (*fn == "aspect") return ro::aspect(r, band);
  if (*fn == "hillshade") {
    const double azimuth = params::get_f64(step, "azimuth").value_or(315);
    const double altitude = std::clamp(params::get_f64(step, "altitude").value_or(45), 0.0, 90.0);
    return ro::hillshade(r, band, azimuth, altitude, z);
  }
  if (*fn == "ndvi") {
    const uint64_t nir = step.contains("nir") ? wf::whole_number(step["nir"]).value_or(4) : 4;
    const uint64_t red = step.contains("red") ? wf::whole_number(step["red"]).value_or(3) : 3;
    return ro::band_math(r, fmt::format("(b{0} - b{1}) / (b{0} + b{1})", nir, red));
  }
  if (*fn == "bandMath") {
    auto it = step.find("expression");
    if (it == step.end() || !it->is_string())
      return std::unexpected(std::string("expression is required (b1, b2… with + - * /)"));
    return ro::band_math(r, it->get_ref<const std::string&>());
  }
  const bool keep = params::get_bool(step, "keep").value_or(false);
  if (*fn == "remap") {
    auto it = step.find("ranges");
    if (it == step.end() || !it->is_array()) return std::unexpected(std::string("ranges is [[lo, hi, value], …]"));
    auto ranges = read_ranges(*it, kMaxRanges);
    if (!ranges) return std::unexpected(std::string("each range is [lo, hi, value]"));
    return ro::remap_ranges(r, band, *ranges, keep);
  }
  if (*fn == "threshold") {
    auto value = params::get_f64(step, "value");
    if (!value) return std::unexpected(std::string("value is required"));
    constexpr double inf = std::numeric_limits<double>::infinity();
    return ro::remap_ranges(r, band, {{-inf, *value, 0}, {*value, inf, 1}}, keep);
  }
  if (*fn == "resample") {
    auto name = params::get_str(step, "target");
    if (!name) return std::unexpected(std::string("target (a raster to match) is required"));
    auto target = wf::raster_layer_by_name(s, *name);
    if (!target) return std::unexpected(target.error());
    const uint64_t limit = ro::max_target_cells();
    if (uint64_t((*target)->width) * (*target)->height > limit)
      return std::unexpected(fmt::format("the target grid is larger than this computer's {} cells", limit));
    return ro::band_on_grid(r, band, **target);
  }
  return std::unexpected(fmt::format("unknown raster function '{}'", *fn));
}

CommandResult function(Session& s, const json& params) {
  auto layer = params::get_str(params, "layer");
  if (!layer) return std::unexpected(std::string("layer is required"));
  auto source = wf::raster_layer_by_name(s, *layer);
  if (!source) return std::unexpected(source.error());
  auto cells = apply_function(s, **source, params);
  if (!cells) return std::unexpected(cells.error());
  std::shared_ptr<const dr::RasterData> grid = *source;
  const std::string fn = function_name(params).value_or("");
  if (fn == "resample") {
    auto target = wf::raster_layer_by_name(s, params::get_str(params, "target").value_or(""));
    if (!target) return std::unexpected(target.error());
    grid = *target;
  }
  const std::string name = wf::output_name(params, fmt::format("{}_{}", (*source)->name, fn));
  std::vector<std::vector<float>> bands;
  bands.push_back(std::move(*cells));
  auto out = ro::result_raster(*grid, name, std::move(bands));
  if (!out) return std::unexpected(out.error());
  return wf::add_raster_output(s, std::move(*out));
}

CommandResult function_chain(Session& s, const json& params) {
  auto layer = params::get_str(params, "layer");
  if (!layer) return std::unexpected(std::string("layer is required"));
  auto source = wf::raster_layer_by_name(s, *layer);
  if (!source) return std::unexpected(source.error());
  auto steps = params.find("steps");
  if (steps == params.end() || !steps->is_array()) return std::unexpected(std::string("steps is required"));
  if (steps->empty() || steps->size() > 20) return std::unexpected(std::string("give 1 to 20 steps"));
  // The source layer's raster is shared with the project; each step's result
  // replaces the working raster.
  std::shared_ptr<const dr::RasterData> working = *source;
  const std::string own_name = working->name;
  std::vector<std::string> names;
  for (size_t i = 0; i < steps->size(); ++i) {
    const json& step = (*steps)[i];
    const std::string fn = function_name(step).value_or("?");
    auto cells = apply_function(s, *working, step);
    if (!cells) return std::unexpected(chain_step_error(i, fn, cells.error()));
    std::shared_ptr<const dr::RasterData> grid = working;
    if (fn == "resample") {
      auto target = wf::raster_layer_by_name(s, params::get_str(step, "target").value_or(""));
      if (!target) return std::unexpected(target.error());
      grid = *target;
    }
    std::vector<std::vector<float>> bands;
    bands.push_back(std::move(*cells));
    auto next = ro::result_raster(*grid, own_name, std::move(bands));
    if (!next) return std::unexpected(next.error());
    working = std::make_shared<const dr::RasterData>(std::move(*next));
    names.push_back(fn);
  }
  std::string joined = own_name;
  for (const auto& n : names) joined += "_" + n;
  dr::RasterData out = *working;
  out.name = wf::output_name(params, joined);
  return wf::add_raster_output(s, std::move(out));
}

}  // namespace tolvane::engine::cmd::raster
