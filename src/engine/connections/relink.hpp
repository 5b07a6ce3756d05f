// Database layers of a project matched with the saved connections that may
// serve them: the connection's password put in force and the layers opened
// again, or a login request that tells the user what is needed. Only the
// chosen connection's password is ever tried, and a refused one never again
// by itself.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/connections/validate.hpp"
#include "engine/records/connection.hpp"

namespace tolvane::engine {
class Session;
}

namespace tolvane::engine::connections {

// (kind, identity) → ids of the layers that read that database and have no open reader.
using DatabaseGroups = std::map<DatabaseIdentity, std::vector<uint32_t>>;
DatabaseGroups database_layer_groups(const Session& s);

// Every database when `limit` is none; only the listed ones otherwise.
void relink_connection_sources(Session& s, const std::optional<std::vector<DatabaseIdentity>>& limit = std::nullopt);
void request_login(Session& s, const Connection& connection);
// Puts the database passwords of the session's logins back in force, after a
// command made the database module forget them (an open that failed, an import
// that keeps the project).
void rearm_database_logins(Session& s);

struct ChosenPassword {
  std::string password;
  bool from_store = false;
};
// The session password, else (remembered and not refused) the environment's,
// else the remembered one; none, or why the remembered one can't be used.
std::expected<std::optional<ChosenPassword>, std::string> connection_password(Session& s, const Connection& c);
void activate_connection_password(Session& s, const Connection& c, const std::string& password);

struct Reopened {
  uint64_t reopened = 0;
  uint64_t failed = 0;
  bool refused = false;
};
Reopened reopen_connection_layers(Session& s, const Connection& c, bool from_store, bool reused,
                                  bool include_unopened);
// Notices naming the layers that still wait for a password or a connection choice.
void report_layers_needing_login(Session& s);

}  // namespace tolvane::engine::connections
