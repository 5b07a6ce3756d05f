// The text side of database connections: libpq keyword/value strings read and
// written, passwords taken out of connection texts so the rest can be shown,
// stored and used as a key, URL user-info located, percent-decoding, and the
// secret-free display form of a PostgreSQL reference. Pure functions; none fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::data::db {

using Pair = std::pair<std::string, std::string>;

// A text without its password, and the password (absent differs from empty).
struct PasswordSplit {
  std::string text;
  std::optional<std::string> password;
};

std::vector<Pair> parse_conninfo(std::string_view text);
// One "key=value" text per pair; values quoted when empty or holding a
// space, a tab, a quote or a backslash.
std::vector<std::string> write_pairs(std::span<const Pair> pairs);
std::string join_pairs(std::span<const Pair> pairs);
std::optional<std::string> dbname_of_pairs(std::vector<Pair> pairs);

PasswordSplit take_password(std::string_view text, std::span<const std::string_view> extra_keys);
PasswordSplit take_query_password(std::string_view text, std::span<const std::string_view> extra_keys);
// Given the text after "://": where the '@' ending the user-info is.
std::optional<size_t> userinfo_end(std::string_view rest);
std::string percent_decode(std::string_view text);
std::optional<std::string> redact_postgres_reference(std::string_view text);

// Unicode white space at both ends removed.
std::string_view trim(std::string_view text);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

}  // namespace tolvane::data::db
