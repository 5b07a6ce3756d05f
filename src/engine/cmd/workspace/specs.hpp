// The workspace module's commands; so far the Shapefile index cache's emptying.
#pragma once

#include <span>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::workspace {

std::span<const CommandSpec> specs();

// Every Shapefile index not in use removed from the cache and its fallback folder.
CommandResult empty_indexes(Session& s, const nlohmann::json& params);

// A byte count as "{:.1} MB" above 1048575 bytes, else "{:.1} KB".
std::string size_text(uint64_t bytes);

}  // namespace tolvane::engine::cmd::workspace
