// The saved-connection commands built so far: the choice of the saved storage
// connection that reads a project's waiting bucket sources.
#pragma once

#include <span>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::connections {

std::span<const CommandSpec> specs();

}  // namespace tolvane::engine::cmd::connections
