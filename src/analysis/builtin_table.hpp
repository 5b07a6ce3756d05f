// The built-in tools, in the order of lookup and of every listing.
#pragma once

#include <span>

#include "analysis/tool.hpp"

namespace tolvane::analysis {

std::span<const ToolSpec> builtin_tools();
bool is_builtin(const ToolSpec& tool);

}  // namespace tolvane::analysis
