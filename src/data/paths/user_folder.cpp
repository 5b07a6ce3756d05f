#include "data/paths/user_folder.hpp"

#include <cstdlib>
#include <string_view>

namespace tolvane::data::paths {
namespace {

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

std::optional<std::filesystem::path> user_folder(FolderKind kind) {
  struct Row {
    const char* override_var;
    const char* xdg_var;
    const char* home_default;  // below $HOME
  };
  static constexpr Row kRows[] = {
      {"TOLVANE_CONFIG_DIR", "XDG_CONFIG_HOME", ".config"},
      {"TOLVANE_APP_DATA_DIR", "XDG_DATA_HOME", ".local/share"},
      {"TOLVANE_CACHE_DIR", "XDG_CACHE_HOME", ".cache"},
  };
  const Row& row = kRows[static_cast<size_t>(kind) % 3];
  if (auto v = env(row.override_var)) return std::filesystem::path(*v);
  if (auto v = env(row.xdg_var); v && v->front() == '/') return std::filesystem::path(*v) / kProductFolder;
  if (auto home = env("HOME")) return std::filesystem::path(*home) / row.home_default / kProductFolder;
  return std::nullopt;
}

}  // namespace tolvane::data::paths
