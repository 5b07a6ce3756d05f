// The command-line front end's shared operations and its output contract:
// results go to standard output as indented JSON with sorted keys; notices,
// warnings, progress and errors go to standard error after "tolvane-cli: ".
// Streams are parameters so that the whole contract can be exercised in tests.
#pragma once

#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine {
class Session;
}

namespace tolvane::engine::cli {

using Args = std::vector<std::string>;

struct Streams {
  std::ostream& out;
  std::ostream& err;
  bool err_is_console = false;
};

// Runs one engine command, prints its new notices; a failure comes back as
// "{id}: {error}" and its own error notice is not printed a second time.
CommandResult run_command(Session& s, const Streams& io, std::string_view id,
                          const nlohmann::json& params);
// "project.open" for a project or package path, else "layer.addData".
std::expected<void, std::string> open_input(Session& s, const Streams& io, std::string_view path);
// "--sample", the first "--project", then every "--data", in that order.
std::expected<void, std::string> apply_data_options(Session& s, const Streams& io,
                                                    const Args& args);
// Two-space indentation, sorted keys, then one line feed; write failures ignored.
void print_json(std::ostream& out, const nlohmann::json& value);
// A console gets one rewritten line; a redirected stream one line per tenth.
void show_progress(const Streams& io, std::string_view label, double fraction);
// Closes an open console progress line and forgets the last tenth shown.
void end_progress(const Streams& io);
// The argument after the first one equal to name (nothing when it stands last).
std::optional<std::string> option_value(const Args& args, std::string_view name);
// option_value read as a finite decimal number.
std::optional<double> number_option(const Args& args, std::string_view name);
bool has_flag(const Args& args, std::string_view name);

}  // namespace tolvane::engine::cli
