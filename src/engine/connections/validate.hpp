// Checking and cleaning of saved connections: the thirteen kinds, addresses
// kept without credentials, display names and groups, the S3 options, and
// which database a database address names.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/records/connection.hpp"

namespace tolvane::engine::connections {

inline constexpr size_t kMaxConnections = 200;
inline constexpr size_t kMaxLabelChars = 200;

struct Validated {
  Connection connection;
  bool stripped = false;  // credentials were taken out of the address
};

std::expected<Validated, std::string> validate(Connection connection);
// Trimmed, control characters dropped, at most 200 characters.
std::string clean_label(std::string_view text);
// "postgres", "mysql", "sqlserver", or nothing.
std::optional<std::string> database_kind_of_address(std::string_view address);
// The connection text of a saved database address ("postgres:" added to a
// bare libpq string).
std::string connection_text(std::string_view kind, std::string_view address);
bool is_database_kind(std::string_view kind);
// "c" or "C" followed by one or more ASCII digits: the form of an id.
bool has_id_form(std::string_view name);

// The database an address names: its kind and its identity (the address
// without its password and without the "postgres:" wrapper). Two addresses
// name one database exactly when both are equal.
struct DatabaseIdentity {
  std::string kind, identity;
  friend auto operator<=>(const DatabaseIdentity&, const DatabaseIdentity&) = default;
};
std::optional<DatabaseIdentity> resolve_database(std::string_view address);

// The endpoint of an S3-compatible service: nothing for a blank text, else
// "scheme://host[:port]" in lower case for an http(s) address of a scheme
// and host only that the fetch gate accepts, else why not.
std::expected<std::optional<std::string>, std::string> parse_s3_endpoint(std::string_view text);

}  // namespace tolvane::engine::connections
