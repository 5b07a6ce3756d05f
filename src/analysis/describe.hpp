// A tool as the tool listing shows it: id, name, toolbox, summary, params.
#pragma once

#include <nlohmann/json.hpp>

#include "analysis/tool.hpp"

namespace tolvane::analysis {

nlohmann::json tool_entry(const ToolSpec& tool);
// Every tool: the built-in ones in table order, then the registered ones.
nlohmann::json tool_listing();

}  // namespace tolvane::analysis
