// The desktop's preferences file (prefs.json in the per-user settings
// folder), read when the user opts in to saved secrets. Only read, never
// written: changes made during a run stay in the run.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvane::engine::prefs {

// Nothing for a missing folder or file; else the top-level object, or why it
// can't be used (never quoting a preference value).
std::expected<std::optional<nlohmann::json>, std::string> read();
std::expected<std::optional<nlohmann::json>, std::string> read_file(const std::filesystem::path& path);

}  // namespace tolvane::engine::prefs
