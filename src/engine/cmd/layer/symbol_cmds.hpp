// The commands that set one aspect of every symbol of a layer, and the
// layer's data-defined symbol (layer.symbolBy).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::layer {

CommandResult ramp(Session& s, const nlohmann::json& params);
CommandResult color(Session& s, const nlohmann::json& params);
CommandResult no_fill(Session& s, const nlohmann::json& params);
CommandResult outline(Session& s, const nlohmann::json& params);
CommandResult marker(Session& s, const nlohmann::json& params);
CommandResult marker_rotation(Session& s, const nlohmann::json& params);
CommandResult stroke_levels(Session& s, const nlohmann::json& params);
CommandResult symbol_by(Session& s, const nlohmann::json& params);
// "{key}: {error}" for an expression of a symbol key that does not parse.
std::string expression_error(std::string_view key, std::string_view error);

}  // namespace tolvane::engine::cmd::layer
