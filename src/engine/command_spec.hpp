// One engine command as the registry holds it, and the scan of its parameter
// description that tells the dispatcher which keys the command reads. Every
// field is fixed when the registry is built; ids are unique and looked up by
// exact comparison.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::engine {

class Session;

// A command answers with a JSON value or a plain sentence saying why it failed.
using CommandResult = std::expected<nlohmann::json, std::string>;

// Nothing when the command may run now, else the reason it cannot.
using EnabledFn = std::optional<std::string> (*)(const Session&);
using RunFn = CommandResult (*)(Session&, const nlohmann::json& params);

struct CommandSpec {
  std::string_view id;
  std::string_view label;
  std::string_view location;  // ribbon location, names joined by " › "
  std::string_view shortcut;  // empty for none
  std::string_view params;    // parameter description shown to people and models
  EnabledFn enabled = nullptr;  // null: always enabled
  RunFn run = nullptr;
  bool mutates = false;

  // Top-level key names of a parameter description such as
  // {"path": string, "name"?: string}; nothing when the text does not start
  // (after white space) with "{". Never fails on odd text, only finds fewer names.
  static std::optional<std::vector<std::string_view>> param_names(std::string_view text);
};

}  // namespace tolvane::engine
