// The command registry: every built-in command's spec, assembled once when a
// session is made, in the order the front end lists them and dispatch scans
// them. A command module contributes one list function; adding a module is one
// line in registry.cpp.
#pragma once

#include <span>
#include <vector>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd {

std::vector<CommandSpec> all_specs();

}  // namespace tolvane::engine::cmd
