// The layer effect commands: blend mode, masking, swipe, raster rotation,
// display filters, point aggregation and polygon extrusion with its faces,
// lighting and shadows. They check and store settings; drawing reads them.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::effects {

std::span<const CommandSpec> specs();

std::optional<std::string> needs_raster_layer(const Session& s);
std::optional<std::string> needs_polygon_layer(const Session& s);

CommandResult blend(Session& s, const nlohmann::json& params);
CommandResult mask(Session& s, const nlohmann::json& params);
CommandResult swipe(Session& s, const nlohmann::json& params);
CommandResult rotation(Session& s, const nlohmann::json& params);
CommandResult display_filters(Session& s, const nlohmann::json& params);
CommandResult aggregation(Session& s, const nlohmann::json& params);
CommandResult extrusion(Session& s, const nlohmann::json& params);
CommandResult faces(Session& s, const nlohmann::json& params);
CommandResult light_shadow(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::effects
