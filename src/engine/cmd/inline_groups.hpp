// The groups of inline specs, each placed at its own position in the registry.
#pragma once

#include <span>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd {

enum class InlineGroup { Imports, Places, LayerClipboard, Repair, Cube, History, Sql };
std::span<const CommandSpec> inline_group(InlineGroup g);

}  // namespace tolvane::engine::cmd
