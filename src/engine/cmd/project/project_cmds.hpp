// Making, opening, saving and renaming the session's project. Every front end
// loads and stores work through these, so a failure always leaves the open
// project as it was.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine {
struct Project;
}

namespace tolvane::engine::cmd::project {

// Installs `p` and resets what belonged to the old project (undo history,
// view history, selections, the map tool); notices and the session log stay.
void replace_project(Session& s, Project p);
// Writes the project to `path` (".tolv" added to a name without extension)
// and remembers it as the saved path: {"path", "stripped"}.
CommandResult save_to(Session& s, std::string_view path);
// Names the project after the file's stem, trimmed, at most 200 characters;
// keeps the name when nothing usable is left.
void set_name_from_path(Project& p, std::string_view path);

CommandResult new_project(Session& s, const nlohmann::json& params);
CommandResult sample(Session& s, const nlohmann::json& params);
CommandResult open(Session& s, const nlohmann::json& params);
CommandResult open_text(Session& s, const nlohmann::json& params);
CommandResult save(Session& s, const nlohmann::json& params);
CommandResult save_as(Session& s, const nlohmann::json& params);
CommandResult rename(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::project
