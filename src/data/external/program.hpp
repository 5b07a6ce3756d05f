// Optional programs the user installed (the GDAL command-line programs):
// found on a folder variable or the PATH, run without a shell (each argument
// passed as it is), with a time limit, both outputs drained, and optionally
// a watched scratch folder that bounds what the program may write.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.hpp"

namespace tolvane::data::ext_program {

struct ProgramOutput {
  std::string out, err;
  int exit_code = 0;
};

struct WorkspaceLimit {
  std::filesystem::path folder;
  uint64_t max_bytes = 0;
};

struct SourceStamp {
  uint64_t size = 0;
  unsigned __int128 modified = 0;
};

std::optional<std::filesystem::path> find(const char* env_variable, std::string_view name);
std::expected<ProgramOutput, DataError> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            std::chrono::seconds limit, std::string_view label,
                                            const std::optional<WorkspaceLimit>& workspace);
// True when the folder tree holds more than `max_bytes` in regular files.
std::expected<bool, DataError> check_workspace(const std::filesystem::path& folder, uint64_t max_bytes);

std::optional<std::filesystem::path> cache_folder(const char* env_variable, std::string_view sub_folder);
std::expected<SourceStamp, DataError> source_stamp(const std::filesystem::path& path);
std::string decimal(unsigned __int128 v);
uint64_t fnv1a(std::string_view text);
void prune_cache(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& name_test,
                 std::chrono::seconds max_age);
void touch(const std::filesystem::path& path);

}  // namespace tolvane::data::ext_program
