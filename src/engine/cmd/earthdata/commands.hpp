// The Earthdata Login token commands: give the token (kept for the process,
// remembered on this computer only when asked), forget it, and report whether
// one is kept. Results carry only flags and the expiry date, never the token.
#pragma once

#include <span>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::earthdata {

std::span<const CommandSpec> specs();
CommandResult login(Session& s, const nlohmann::json& params);
CommandResult logout(Session& s, const nlohmann::json& params);
CommandResult status(Session& s, const nlohmann::json& params);
// {"token", "expires", "remember", "expired"}; reads the token store, changes nothing.
nlohmann::json status_value();

}  // namespace tolvane::engine::cmd::earthdata
