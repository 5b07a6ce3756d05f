// The session log commands: read it with filters, export it as CSV or JSON
// Lines, clear it, switch logging off and on. The log belongs to the session,
// so none of these changes the project.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::project {

CommandResult show_log(Session& s, const nlohmann::json& params);
CommandResult export_log(Session& s, const nlohmann::json& params);
CommandResult clear_log(Session& s, const nlohmann::json& params);
CommandResult log_commands(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::project
