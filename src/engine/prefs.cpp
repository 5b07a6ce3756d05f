#include "engine/prefs.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "data/paths/user_folder.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::prefs {

std::expected<std::optional<nlohmann::json>, std::string> read() {
  auto folder = data::paths::user_folder(data::paths::FolderKind::Settings);
  if (!folder) return std::optional<nlohmann::json>();
  return read_file(*folder / "prefs.json");
}

std::expected<std::optional<nlohmann::json>, std::string> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::optional<nlohmann::json>();
  if (status.type() == std::filesystem::file_type::directory)
    return std::unexpected(fmt::format("could not read preferences: {}", std::strerror(EISDIR)));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::optional<nlohmann::json>();
    return std::unexpected(fmt::format("could not read preferences: {}", std::strerror(errno)));
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(fmt::format("could not read preferences: {}", std::strerror(errno)));
  const std::string text = ss.str();
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // Lines from 1; the column counts the characters read on the failing line.
    size_t at = e.byte > 0 ? std::min<size_t>(e.byte - 1, text.size()) : 0;
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < at; ++i)
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    size_t column = at - line_start + (at < text.size() ? 1 : 0);
    return std::unexpected(fmt::format("invalid preferences JSON at line {}, column {}", line, column));
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(std::string("invalid preferences JSON at line 1, column 0"));
  }
  if (!j.is_object()) return std::unexpected(std::string("preferences must be a JSON object"));
  return std::optional<nlohmann::json>(std::move(j));
}

void apply(Session& session, const nlohmann::json& prefs, std::shared_ptr<data::secrets::SecretStore> store) {
  if (prefs.is_object()) {
    auto it = prefs.find("connections");
    if (it != prefs.end() && it->is_string())
      session.connections.replace_saved(ConnectionStore::from_json_text(it->get_ref<const std::string&>()));
  }
  session.connections.set_secret_store(std::move(store));
  session.connections.saved_secrets_enabled = true;
  session.saved_preferences_applied = true;
}

}  // namespace tolvane::engine::prefs
