// The raster functions (slope, aspect, hillshade, NDVI, band math, remap,
// threshold, resample): one step applied to a raster, and the two commands
// that apply one step or a chain of steps to a raster layer.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/raster/raster_data.hpp"
#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::raster {

// One band of cells on the raster's grid (for "resample": on the target's).
std::expected<std::vector<float>, std::string> apply_function(const Session& s, const data::raster::RasterData& r,
                                                              const nlohmann::json& step);
// "step {n} ({function}): {error}", n counted from 1.
std::string chain_step_error(size_t index, std::string_view function, std::string_view error);

CommandResult function(Session& s, const nlohmann::json& params);
CommandResult function_chain(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::raster
