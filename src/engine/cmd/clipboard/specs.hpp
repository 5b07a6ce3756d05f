// The clipboard command module: copying, cutting and pasting features and
// copying a layer's file path or address. Rows whose run is not built yet
// carry no run and stay out of the registry.
#pragma once

#include <span>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::clipboard {

std::span<const CommandSpec> specs();

// layer.copyPath: the layer's file path or source address, without credentials.
CommandResult copy_path(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::clipboard
