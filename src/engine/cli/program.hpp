// The program's start-up and its subcommands: arguments, plugins, worldview,
// the empty project and the session, saved secrets, then exactly one
// subcommand, whose outcome becomes the exit code (0 success, 1 failure,
// 2 no arguments or a bad --worldview).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "data/secrets/secret_store.hpp"
#include "engine/cli/front_end.hpp"

namespace tolvane::engine::cli {

extern const char* const kUsage;

struct Context {
  std::string word;  // argument 0
  const Args& args;
  Session& session;
  Streams io;
};

// One "--cmd" argument, "id" or "id={json}": the command id and its
// parameters (null without "="), or "{id}: bad JSON: ..." for text that does
// not read, nesting deeper than 512 levels included.
struct CommandOption {
  std::string id;
  nlohmann::json params;
};
std::expected<CommandOption, std::string> parse_command_option(std::string_view spec);

std::expected<void, std::string> run_subcommand(Context& ctx);
// `credentials` is the system credential store behind "--use-saved-secrets"
// (none where the platform has none); it is opened only on first use.
int main(const Args& args, const Streams& io,
         std::shared_ptr<data::secrets::SecretStore> credentials = nullptr);

}  // namespace tolvane::engine::cli
