// Database passwords entered or chosen during this run, kept in memory only,
// keyed by the password-free database address. A typed password has no
// origin; one chosen from a saved connection carries that connection's id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data::db {

void remember_session_password(std::string_view address, std::string password);
std::optional<std::string> lookup_session_password(std::string_view address);
bool has_typed_session_password(std::string_view address);
bool session_password_is_from(std::string_view address, std::string_view connection_id);
// With a password: the entry becomes (password, id). Without one: an entry
// that came from any saved connection goes; a typed one stays.
void set_session_password(std::string_view address, std::string_view connection_id,
                          std::optional<std::string> password);
void remove_session_password(std::string_view connection_id);
// A login made this session without a password: a typed entry that is empty.
bool session_login_without_password(std::string_view address);
void forget_saved_session_passwords();
// Every entry (tests and the project swap only).
void clear_session_passwords();
// The kind's environment password: PGPASSWORD, MYSQL_PWD or SQLCMDPASSWORD
// when set, valid text and not empty.
std::optional<std::string> password_from_environment(std::string_view kind);
// The variable when set, valid text and not empty.
std::optional<std::string> env_nonempty(const char* name);

}  // namespace tolvane::data::db
