// Whether a command step reads or writes files or runs a script: the test
// that work which came from outside the session (an imported model, task or
// notebook) must pass before each step runs.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::engine::cmd::items {

bool step_touches_files(std::string_view id, const nlohmann::json& params);
bool looks_like_path(std::string_view text);

}  // namespace tolvane::engine::cmd::items
