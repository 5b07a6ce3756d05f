// The session log: the audit trail of the commands of one session that change
// the project or name a file, folder, address, connection or database. It lives
// only in memory, holds at most 10,000 entries (1,000 of them plugin commands),
// and keeps parameters and errors free of passwords, keys and tokens.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine {

struct SessionLogEntry {
  std::string command;
  std::optional<std::string> error;
  std::string params = "null";  // compact JSON text
  uint64_t at = 0;      // start, milliseconds since 1970 UTC
  uint64_t millis = 0;  // elapsed, from a monotonic clock
  bool ok = true;
};

enum class LogFormat { Csv, JsonLines };

class SessionLog {
 public:
  static constexpr size_t kMaxEntries = 10000;
  static constexpr size_t kMaxPluginEntries = 1000;

  std::deque<SessionLogEntry> entries;
  uint64_t plugin_count = 0;
  uint64_t changes = 0;
  uint64_t dropped = 0;
  uint64_t plugin_dropped = 0;
  bool off = false;

  // error: the failure text of a failed run, nothing for a success.
  static SessionLogEntry make_entry(std::string_view command, const nlohmann::json& params,
                                    const std::optional<std::string>& error, uint64_t at,
                                    uint64_t seconds, uint32_t nanos);
  void push_entry(SessionLogEntry entry);
  // Merges into the newest entry when it succeeded and has the same command.
  void push(SessionLogEntry entry);
  std::optional<std::string> dropped_note() const;
  // Writes the whole log, oldest first; false when the stream failed.
  std::expected<void, std::string> write_export(std::ostream& out, LogFormat format) const;
};

namespace session_log {

bool is_always_logged(std::string_view id);
// Whether a run of id with params is recorded; plugin ids fall to the path rule
// unless plugin_has_edit says the plugin may edit the project.
bool should_log(const std::vector<CommandSpec>& registry, std::string_view id,
                const nlohmann::json& params, bool plugin_has_edit = false);
nlohmann::json sanitize_params(const nlohmann::json& params);
nlohmann::json compact_value(const nlohmann::json& value, size_t text_limit,
                             std::optional<size_t> item_limit, unsigned depth);
nlohmann::json sanitize_value(const nlohmann::json& value, unsigned depth);
std::string redact_create_secret(std::string_view text);
std::string csv_field(std::string_view text);
// "2024-05-01 12:30:05" for milliseconds since 1970 UTC.
std::string utc_text(uint64_t at_millis);

}  // namespace session_log

namespace json_util {
// An object key at any depth equals one of the lower-case names (ASCII case
// ignored); nesting deeper than 15 levels counts as a hit.
bool has_any_key(const nlohmann::json& value, const std::vector<std::string_view>& names);
// Null, booleans, numbers and short plain texts as they are; "…" for the rest.
nlohmann::json short_form(const nlohmann::json& value);
// Compact JSON text that never throws (invalid UTF-8 replaced).
std::string compact(const nlohmann::json& value);
}  // namespace json_util

}  // namespace tolvane::engine
