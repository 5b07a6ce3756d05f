#include "engine/cmd/project/log_cmds.hpp"

#include <cmath>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/io/atomic_write.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/params.hpp"
#include "engine/redaction.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::project {
namespace {

using nlohmann::json;

const json* member(const json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return nullptr;
  return &*it;
}

std::expected<std::optional<uint64_t>, std::string> millis_param(const json& params, const char* key) {
  const json* v = member(params, key);
  if (!v) return std::optional<uint64_t>();
  if (v->is_number_unsigned()) return std::optional<uint64_t>(v->get<uint64_t>());
  if (v->is_number()) {
    double d = v->get<double>();
    if (std::isfinite(d) && d >= 0) {
      d = std::trunc(d);
      return std::optional<uint64_t>(d >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(d));
    }
  }
  return std::unexpected(fmt::format("{} must be a number, 0 or more", key));
}

json entry_json(const SessionLogEntry& e) {
  json o = {{"at", e.at}, {"command", e.command}, {"millis", e.millis}, {"ok", e.ok}};
  o["params"] = json::parse(e.params, nullptr, false);
  if (o["params"].is_discarded()) o["params"] = nullptr;
  if (e.error) o["error"] = *e.error;
  return o;
}

// The text after the last dot of the file name when that dot does not lead it.
std::optional<std::string> extension_of(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!data::utf8::is_valid(ext)) return std::nullopt;
  return data::text::ascii_lower(ext);
}

}  // namespace

CommandResult show_log(Session& s, const json& params) {
  auto since = millis_param(params, "since");
  if (!since) return std::unexpected(since.error());
  auto until = millis_param(params, "until");
  if (!until) return std::unexpected(until.error());

  std::string command;
  if (const json* v = member(params, "command")) {
    if (!v->is_string()) return std::unexpected(std::string("command must be a command id, or the start of one"));
    command = std::string(data::text::trim(v->get_ref<const std::string&>()));
  }
  std::optional<bool> failed;
  if (const json* v = member(params, "failed")) {
    if (!v->is_boolean()) return std::unexpected(std::string("failed must be true or false"));
    failed = v->get<bool>();
  }
  uint64_t limit = 100;
  if (const json* v = member(params, "limit")) {
    bool ok = false;
    if (v->is_number_unsigned()) {
      limit = v->get<uint64_t>();
      ok = limit >= 1;
    } else if (v->is_number()) {
      double d = v->get<double>();
      ok = std::isfinite(d) && d >= 1 && d == std::floor(d);
      limit = ok ? (d > 1000 ? 1000 : static_cast<uint64_t>(d)) : 0;
    }
    if (!ok) return std::unexpected(std::string("limit must be a whole number, 1 or more"));
    limit = std::min<uint64_t>(limit, 1000);
  }

  const bool prefix = command.ends_with('.');
  std::vector<const SessionLogEntry*> matches;
  for (const auto& e : s.session_log.entries) {
    if (*since && e.at < **since) continue;
    if (*until && e.at > **until) continue;
    if (!command.empty() && !(prefix ? e.command.starts_with(command) : e.command == command)) continue;
    if (failed && e.ok == *failed) continue;
    matches.push_back(&e);
  }
  json entries = json::array();
  const size_t first = matches.size() > limit ? matches.size() - limit : 0;
  for (size_t i = first; i < matches.size(); ++i) entries.push_back(entry_json(*matches[i]));
  return json{{"count", matches.size()},
              {"entries", std::move(entries)},
              {"on", !s.session_log.off},
              {"total", s.session_log.entries.size()}};
}

CommandResult export_log(Session& s, const json& params) {
  auto path = params::get_str(params, "path");
  if (!path) return std::unexpected(std::string("path is required"));

  std::optional<LogFormat> by_path;
  const auto ext = extension_of(*path);
  if (ext) {
    if (*ext == "csv") by_path = LogFormat::Csv;
    else if (*ext == "jsonl" || *ext == "ndjson") by_path = LogFormat::JsonLines;
    else
      return std::unexpected(fmt::format(
          "the log is written to a .csv or .jsonl file, not a .{} one (JSON Lines isn't one JSON document)", *ext));
  }
  std::optional<LogFormat> by_param;
  if (auto f = params::get_str(params, "format")) {
    std::string lower = data::text::ascii_lower(*f);
    if (lower == "csv") by_param = LogFormat::Csv;
    else if (lower == "jsonl" || lower == "ndjson") by_param = LogFormat::JsonLines;
    else return std::unexpected(std::string("format is csv or jsonl"));
  }
  auto word = [](LogFormat f) { return f == LogFormat::Csv ? "csv" : "jsonl"; };
  if (by_path && by_param && *by_path != *by_param)
    return std::unexpected(fmt::format("format {} doesn't match the path's .{}", word(*by_param), *ext));
  if (!by_path && !by_param)
    return std::unexpected(std::string("give a .csv or .jsonl path, or a format (csv or jsonl)"));
  const LogFormat format = by_path ? *by_path : *by_param;

  std::ostringstream out;
  if (auto w = s.session_log.write_export(out, format); !w)
    return std::unexpected(fmt::format("{}: {}", *path, w.error()));
  if (auto w = data::io::write_atomically(std::filesystem::path(*path), out.str()); !w)
    return std::unexpected(fmt::format("{}: {}", *path, w.error().message));

  const size_t n = s.session_log.entries.size();
  std::string rest;
  if (auto note = s.session_log.dropped_note()) rest = "; not in it: " + *note;
  s.notify(redaction::sanitize(fmt::format("Exported the session log ({} entries) to {}{}", n, *path, rest)), 2);
  return json{{"entries", n}, {"format", word(format)}, {"path", *path}};
}

CommandResult clear_log(Session& s, const json&) {
  const size_t n = s.session_log.entries.size();
  s.session_log.entries.clear();
  s.session_log.plugin_count = 0;
  s.session_log.dropped = 0;
  s.session_log.plugin_dropped = 0;
  ++s.session_log.changes;
  return json{{"cleared", n}};
}

CommandResult log_commands(Session& s, const json& params) {
  const json* on = member(params, "on");
  if (on && !on->is_boolean()) return std::unexpected(std::string("on must be true or false"));
  const bool now_on = on ? on->get<bool>() : s.session_log.off;
  s.session_log.off = !now_on;
  return json{{"on", now_on}};
}

}  // namespace tolvane::engine::cmd::project
