// The desktop's preferences file (prefs.json in the per-user settings
// folder), read when the user opts in to saved secrets. Only read, never
// written: changes made during a run stay in the run.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "data/secrets/secret_store.hpp"

namespace tolvane::engine {
class Session;
}

namespace tolvane::engine::prefs {

// Nothing for a missing folder or file; else the top-level object, or why it
// can't be used (never quoting a preference value).
std::expected<std::optional<nlohmann::json>, std::string> read();
std::expected<std::optional<nlohmann::json>, std::string> read_file(const std::filesystem::path& path);

// Puts the desktop's saved connections ("connections", a text) in place of the
// session's, and installs the secret store in every case, so that saved keys
// and remembered passwords can be read even when the file could not be.
void apply(Session& session, const nlohmann::json& prefs, std::shared_ptr<data::secrets::SecretStore> store);

}  // namespace tolvane::engine::prefs
