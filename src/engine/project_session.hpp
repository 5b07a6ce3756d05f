// Opening a project file into the session and saving the session's project,
// for the command-line front end's --project and --save. A failed open leaves
// the session exactly as it was.
#pragma once

#include <expected>
#include <string>

namespace tolvane::engine {

class Session;

std::expected<void, std::string> open_project_into(Session& s, const std::string& path);
std::expected<size_t, std::string> save_project_from(Session& s, const std::string& path);

}  // namespace tolvane::engine
