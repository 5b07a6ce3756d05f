// Command scripts: one engine command per line ("id {json}", "#" comments),
// parsed whole before anything runs, then run in order as one command.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::script {

struct ScriptLine {
  std::string id;
  nlohmann::json params;
  uint64_t line = 0;
};

inline constexpr size_t kMaxLines = 10000;

std::expected<std::vector<ScriptLine>, std::string> parse_script(std::string_view text);
CommandResult run(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::script
