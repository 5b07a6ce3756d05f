// The Zarr commands: "layer.addZarr" (a variable of a store folder as a
// raster layer, one step or following the time slider), and the repair of a
// time-following layer whose store moved.
#pragma once

#include <expected>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "map/raster_part.hpp"

namespace tolvane::engine {
struct Project;
}

namespace tolvane::engine::cmd::zarr {

std::span<const CommandSpec> specs();

CommandResult add_zarr_layer(Session& s, const nlohmann::json& params);

// The layer's raster record bound to the store at `store` instead, showing
// the step the project's time window selects; nothing changes on failure.
std::expected<map::RasterLayer, std::string> repair_time_layer(const Project& project, const map::RasterLayer& raster,
                                                               const std::string& store);

}  // namespace tolvane::engine::cmd::zarr
