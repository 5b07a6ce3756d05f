// Installing the Ambrel runner from the latest release its project publishes:
// the release description, the archive for this platform and its published
// SHA-256 checksum; the archive is held in memory and checked before anything
// is written, unpacked into a staging folder and the runner moved into place
// last, the previous one kept aside until the move has succeeded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::ambrel {

// Bytes received so far and the length the server declared, if any.
using DownloadProgress = std::function<void(uint64_t received, std::optional<uint64_t> declared)>;

// The release description's address: TOLVANE_AMBREL_RELEASE_URL when set,
// else the runner project's latest release on its code host.
std::string release_address();
// The page people download the runner from by hand.
inline constexpr std::string_view kReleasePage = "https://github.com/tolvane/ambrel/releases/latest";
// This build's target triple, which names the release asset.
std::string_view target_name();

inline constexpr uint64_t kMaxDescription = 10'485'760;
inline constexpr uint64_t kMaxArchive = 314'572'800;
inline constexpr unsigned kUnpackDepth = 3;

std::expected<std::string, std::string> install_runner(const DownloadProgress& progress);
std::expected<void, std::string> uninstall_runner();
bool is_installed_runner(std::string_view path);

// Steps of the installation, open for tests.
std::optional<std::string> find_asset_url(const nlohmann::json& assets, std::string_view name);
std::string sha256_hex(std::string_view bytes);
std::expected<void, std::string> unpack_archive(std::string_view bytes, const std::filesystem::path& folder);
std::optional<std::filesystem::path> find_unpacked_runner(const std::filesystem::path& folder, std::string_view name,
                                                          unsigned depth = kUnpackDepth);
std::expected<std::filesystem::path, std::string> put_runner_in_place(const std::filesystem::path& folder,
                                                                      std::string_view name,
                                                                      const std::filesystem::path& found);

}  // namespace tolvane::ambrel
