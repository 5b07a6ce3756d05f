// Where the per-user settings, application data and cache live. Each kind
// has an override variable that names the folder exactly (tests, portable
// installs); otherwise the XDG base directories decide, with the usual
// defaults under $HOME. Nothing is created here: callers make what they write.
#pragma once

#include <filesystem>
#include <optional>

namespace tolvane::data::paths {

enum class FolderKind : unsigned char { Settings = 0, AppData = 1, Cache = 2 };

// The product's folder name under the base directories.
inline constexpr const char* kProductFolder = "tolvane";

// Settings: TOLVANE_CONFIG_DIR, else $XDG_CONFIG_HOME/tolvane, else ~/.config/tolvane.
// AppData:  TOLVANE_APP_DATA_DIR, else $XDG_DATA_HOME/tolvane, else ~/.local/share/tolvane.
// Cache:    TOLVANE_CACHE_DIR, else $XDG_CACHE_HOME/tolvane, else ~/.cache/tolvane.
// A variable set to the empty text counts as unset; a relative XDG value is
// ignored, as the XDG rules say. Nothing when no variable is usable.
std::optional<std::filesystem::path> user_folder(FolderKind kind);

}  // namespace tolvane::data::paths
