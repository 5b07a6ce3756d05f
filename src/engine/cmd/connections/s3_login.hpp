// Logging in to a saved storage connection: its keys come from the secret
// store (saved keys), an AWS profile, the environment or nowhere (anonymous),
// and the login is registered in the process-wide storage registry under a
// key this session keeps for the connection.
#pragma once

#include <expected>
#include <string>

#include "engine/records/connection.hpp"

namespace tolvane::engine {
class Session;
}

namespace tolvane::engine::cmd::connections {

// The session's live login key for the connection, logging in first when the
// session has none.
std::expected<std::string, std::string> s3_login_key(Session& s, const Connection& connection);

}  // namespace tolvane::engine::cmd::connections
