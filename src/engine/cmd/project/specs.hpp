// The project command module: making, opening and saving projects, undo and
// redo, the map tool, the project summary, the command list and the session
// log. Rows whose run function has not been built yet stay out of the registry.
#pragma once

#include <span>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::project {

std::span<const CommandSpec> specs();

CommandResult undo(Session& s, const nlohmann::json& params);
CommandResult redo(Session& s, const nlohmann::json& params);
// Every registered command as {"id", "label", "location", "params", "shortcut"}.
CommandResult list_commands(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::project
