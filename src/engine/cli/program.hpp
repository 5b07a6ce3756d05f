// The program's start-up and its subcommands: arguments, plugins, worldview,
// the empty project and the session, saved secrets, then exactly one
// subcommand, whose outcome becomes the exit code (0 success, 1 failure,
// 2 no arguments or a bad --worldview).
#pragma once

#include <expected>
#include <string>

#include "engine/cli/front_end.hpp"

namespace tolvane::engine::cli {

extern const char* const kUsage;

struct Context {
  std::string word;  // argument 0
  const Args& args;
  Session& session;
  Streams io;
};

std::expected<void, std::string> run_subcommand(Context& ctx);
int main(const Args& args, const Streams& io);

}  // namespace tolvane::engine::cli
