// The ArcGIS sign-in commands: a browser sign-in to an ArcGIS Online
// organisation or an Enterprise portal, a token given for one server, signing
// out, cancelling a sign-in that waits for the browser, and the status. None
// changes the project: sessions and tokens live in memory for the process.
#pragma once

#include <span>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "tiles/arcgis_auth/store.hpp"

namespace tolvane::engine::cmd::arcgis {

std::span<const CommandSpec> specs();
CommandResult sign_in(Session& s, const nlohmann::json& params);
CommandResult token(Session& s, const nlohmann::json& params);
CommandResult sign_out(Session& s, const nlohmann::json& params);
CommandResult cancel_sign_in(Session& s, const nlohmann::json& params);
CommandResult status(Session& s, const nlohmann::json& params);

// {"sessions", "redirectUri", "signIn"}.
nlohmann::json status_report();
nlohmann::json session_json(const tiles::arcgis_auth::SignInSummary& summary);

}  // namespace tolvane::engine::cmd::arcgis
