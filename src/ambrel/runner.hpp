// Finding the Ambrel runner (a separate program whose tools join the tool
// registry), checking that a file is one, and the three ways it is started:
// "version", "manifests" and a tool run in a work folder. The runner found is
// remembered for the life of the process; nothing here is written to disk.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::ambrel {

// The runner's file name, in the install folder, beside the program and on
// the search path; beside the program it may also sit in a folder "ambrel".
inline constexpr std::string_view kRunnerFile = "ambrel";
inline constexpr std::string_view kRunnerFolder = "ambrel";
// Names a runner explicitly.
inline constexpr const char* kRunnerVariable = "TOLVANE_AMBREL";

inline constexpr unsigned kVersionSeconds = 10;
inline constexpr unsigned kManifestSeconds = 60;
inline constexpr size_t kErrorLines = 20;

struct AmbrelRunner {
  std::string path;     // as it was found, not made absolute
  std::string version;  // the trimmed answer to "version", beginning "ambrel-cli"
  friend bool operator==(const AmbrelRunner&, const AmbrelRunner&) = default;
};

// The application data folder joined with "ambrel"; nothing is created.
std::optional<std::filesystem::path> install_folder();

std::optional<AmbrelRunner> find_runner();
// Makes `path` the chosen runner (none clears the choice) and searches again;
// a path that is no runner fails and changes nothing.
std::expected<std::optional<AmbrelRunner>, std::string> check_runner(const std::optional<std::string>& path);
// The version text when the file answers "version" as a runner does.
std::optional<std::string> probe_runner(const std::filesystem::path& path);
std::expected<std::vector<nlohmann::json>, std::string> read_manifests();
// The manifests of the runner's answer to "manifests": a JSON array.
std::optional<std::vector<nlohmann::json>> manifests_from_answer(std::string_view out);
// Standard output's lines of a tool run with the work folder as its folder.
std::expected<std::vector<std::string>, std::string> invoke_runner(const std::string& tool_id,
                                                                   const std::vector<std::string>& args,
                                                                   const std::filesystem::path& folder);
// The absolute entries of a search-path value, each joined with the runner file.
std::vector<std::filesystem::path> path_candidates(std::string_view path_value);

}  // namespace tolvane::ambrel
