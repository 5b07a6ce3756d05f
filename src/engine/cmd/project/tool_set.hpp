// tool.set: the session's current map tool, refused when it cannot work now.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::project {

CommandResult set_tool(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::project
