// The run functions of the built-in tools that this build has, by tool id.
#pragma once

#include <string_view>

#include "analysis/tool.hpp"

namespace tolvane::analysis {

// The tool's run function, or an empty function when the tool is not built.
ToolRun builtin_runner(std::string_view id);

}  // namespace tolvane::analysis
