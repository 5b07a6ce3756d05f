// The view command module: view effects, terrain, scene and display options
// and camera work on the active map.
#pragma once

#include <span>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::view {

std::span<const CommandSpec> specs();

CommandResult effects(Session& s, const nlohmann::json& params);
CommandResult color_vision(Session& s, const nlohmann::json& params);
CommandResult display_type(Session& s, const nlohmann::json& params);
CommandResult navigator(Session& s, const nlohmann::json& params);
CommandResult navigation(Session& s, const nlohmann::json& params);
CommandResult priority(Session& s, const nlohmann::json& params);
CommandResult drawing_mode(Session& s, const nlohmann::json& params);
CommandResult clipping(Session& s, const nlohmann::json& params);
CommandResult terrain(Session& s, const nlohmann::json& params);
CommandResult camera(Session& s, const nlohmann::json& params);
CommandResult view_mode(Session& s, const nlohmann::json& params);
CommandResult walk(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::view
