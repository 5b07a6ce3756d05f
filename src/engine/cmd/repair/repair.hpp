// Pointing a layer at the file its data moved to, after checking that the
// new file fits what the layer draws.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::repair {

// The "path" parameter as an absolute local path that exists, or why not.
std::expected<std::string, std::string> read_path(const nlohmann::json& params);

CommandResult repair_source(Session& s, const nlohmann::json& params);
// map.repairTiles: a local PMTiles or MBTiles tile layer pointed at its new file.
CommandResult repair_tiles(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::repair
