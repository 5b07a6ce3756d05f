// The Earthdata commands: search NASA's CMR for collections and granules
// (no token needed), and the Earthdata Login token: give the token (kept for the process,
// remembered on this computer only when asked), forget it, and report whether
// one is kept. Results carry only flags and the expiry date, never the token.
#pragma once

#include <span>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::earthdata {

std::span<const CommandSpec> specs();
CommandResult collections(Session& s, const nlohmann::json& params);
// Adds the granules' footprints to the active map as a layer.
CommandResult granules(Session& s, const nlohmann::json& params);
CommandResult login(Session& s, const nlohmann::json& params);
CommandResult logout(Session& s, const nlohmann::json& params);
CommandResult status(Session& s, const nlohmann::json& params);
// {"token", "expires", "remember", "expired"}; reads the token store, changes nothing.
nlohmann::json status_value();

}  // namespace tolvane::engine::cmd::earthdata
