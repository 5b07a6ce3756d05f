// A database named by one text: a PostgreSQL URL or keyword/value string, a
// MySQL/MariaDB URL, a SQL Server URL, or a database file. Resolving a text
// takes its password out into the session password map, so a DatabaseRef
// never holds one. Also: table labels, label matching and the quoting of
// names in SQL text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data::db {

struct DatabaseRef {
  enum class Kind : uint8_t { File, Postgres, Mysql, Sqlserver };
  Kind kind = Kind::File;
  std::string address;  // the path of a File
  friend bool operator==(const DatabaseRef&, const DatabaseRef&) = default;
};

// "postgres", "mysql", "sqlserver", or none for a file.
std::optional<std::string_view> kind_text(DatabaseRef::Kind kind);

DatabaseRef resolve_connection(std::string_view text);
// The same reading without keeping the password anywhere: the reference and
// the password the text carried.
struct ResolvedText {
  DatabaseRef ref;
  std::optional<std::string> password;
};
ResolvedText resolve_reference(std::string_view text);
std::string connection_address(const DatabaseRef& ref);
std::string connection_database_name(const DatabaseRef& ref);

// A URL of another database kind: the address without its password, and
// that password (user-info first, then a password/pass, then a pwd/passwd
// query parameter).
struct UrlParts {
  std::string address;
  std::optional<std::string> password;
};
std::optional<UrlParts> parse_url_parts(std::string_view text);

// Identifiers between double quotes, inner double quotes doubled.
std::string quote_identifier(std::string_view name);
// Text between single quotes, inner single quotes doubled.
std::string quote_literal(std::string_view text);

struct TableEntry {
  std::string schema, table, column;
  bool default_schema = false;
  bool several_columns = false;
};
std::string table_label(const TableEntry& entry);

}  // namespace tolvane::data::db
