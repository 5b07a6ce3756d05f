// Starting the runner as a child process: an argument vector (never a shell),
// empty standard input, both outputs read together so that neither pipe can
// fill up, and a process group of its own that is killed as a whole when a
// time limit passes or when the runner ends and leaves helpers behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::ambrel {

struct ChildCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> folder;  // working folder; none: ours
};

struct RunnerAnswer {
  uint32_t exit_code = 0;  // a signal's end counts as 128 + the signal
  std::string out;
  std::string err;
};

// What is kept of each stream; the rest is read and dropped.
inline constexpr size_t kMaxStdout = size_t{256} << 20;
inline constexpr size_t kMaxStderr = size_t{1} << 20;

// None when the child cannot be started, waiting fails or `seconds` whole
// seconds pass; the child's process group is then killed.
std::optional<RunnerAnswer> run_with_time_limit(const ChildCommand& command, unsigned seconds);
// Runs to the end without a limit; the error is the system's text for a
// child that cannot be started or waited for.
std::expected<RunnerAnswer, std::string> run_to_end(const ChildCommand& command);

}  // namespace tolvane::ambrel
