// The layer group command module: making groups, their settings and place,
// and moving layers into and out of them.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "engine/model.hpp"

namespace tolvane::engine::cmd::group {

std::span<const CommandSpec> specs();

// A whole number id, or a trimmed name (ASCII case ignored), then digits as an id.
std::optional<uint32_t> find_group(const Map& m, const nlohmann::json& v);
std::expected<uint32_t, std::string> resolve_group(const Map& m, const nlohmann::json& params);

CommandResult add(Session& s, const nlohmann::json& params);
CommandResult set(Session& s, const nlohmann::json& params);
CommandResult expand(Session& s, const nlohmann::json& params);
CommandResult scale_range(Session& s, const nlohmann::json& params);
CommandResult move(Session& s, const nlohmann::json& params);
CommandResult set_parent(Session& s, const nlohmann::json& params);
CommandResult indent(Session& s, const nlohmann::json& params);
CommandResult outdent(Session& s, const nlohmann::json& params);
CommandResult ungroup(Session& s, const nlohmann::json& params);
CommandResult remove(Session& s, const nlohmann::json& params);
CommandResult layer_group(Session& s, const nlohmann::json& params);
CommandResult layer_indent(Session& s, const nlohmann::json& params);
CommandResult layer_outdent(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::group
