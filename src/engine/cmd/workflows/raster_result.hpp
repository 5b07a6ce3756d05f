// The road by which a finished raster of a workflow command becomes a layer:
// the raster paired with its GeoTIFF, added as a raster layer that keeps the
// file in the project. Also the shared readers of the raster workflows (a
// raster layer by name, a band number, a [lon, lat] point) and the driver of
// the workflows whose raster a host may have worked out already ("ran").
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/raster/raster_data.hpp"
#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::workflows {

struct RasterResult {
  data::raster::RasterData raster;  // named with the output name
  std::vector<uint8_t> geotiff;
  std::optional<nlohmann::json> extra;
};

// A finished run a host kept on the session; the command that made it labels it.
struct KeptRun {
  uint64_t number = 0;
  std::optional<std::string> label;
  RasterResult result;
};
struct KeptRuns {
  std::vector<KeptRun> runs;
};

using RasterJob = std::function<std::expected<RasterResult, std::string>()>;
using JobBuilder = std::function<std::expected<RasterJob, std::string>(Session&, const nlohmann::json&)>;

std::expected<std::pair<double, double>, std::string> lon_lat_param(const nlohmann::json& params,
                                                                    std::string_view key);
// The same reading, under the name the line of sight uses.
inline std::expected<std::pair<double, double>, std::string> point_param(const nlohmann::json& params,
                                                                         std::string_view key) {
  return lon_lat_param(params, key);
}

// A JSON whole number 0 or above written without fraction or exponent.
std::optional<uint64_t> whole_number(const nlohmann::json& v);
// whole_number of params[key]; 1 otherwise.
uint64_t band_param(const nlohmann::json& params, std::string_view key = "band");
// "{raster} has bands 1 to {count}" unless 1 <= band <= the band count.
std::optional<std::string> check_band(const data::raster::RasterData& r, uint64_t band);

// The raster of the active map's first layer with that name (ASCII case
// ignored), when that first layer holds a raster.
std::expected<std::shared_ptr<const data::raster::RasterData>, std::string> raster_layer_by_name(
    const Session& s, std::string_view name);

std::expected<RasterResult, std::string> raster_with_geotiff(data::raster::RasterData raster,
                                                             std::optional<nlohmann::json> extra = std::nullopt);
CommandResult add_raster_result(Session& s, RasterResult result);
// raster_with_geotiff without an extra value, then add_raster_result.
CommandResult add_raster_output(Session& s, data::raster::RasterData raster);

// Takes the kept run "ran" names, else builds the job and runs it at once.
CommandResult run_deferred(Session& s, const nlohmann::json& params, std::string_view label,
                           const JobBuilder& builder);

}  // namespace tolvane::engine::cmd::workflows
