// The items command module: item files and packages, item imports, tasks,
// the style gallery and colour ramps, project folders and connections, and
// the 3D export. Rows whose run function has not been built yet stay out of
// the registry.
#pragma once

#include <span>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::items {

std::span<const CommandSpec> specs();

}  // namespace tolvane::engine::cmd::items
