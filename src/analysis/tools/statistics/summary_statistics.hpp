// Summary Statistics: a standalone table of field statistics, for the whole
// input or for each combination of the case fields' values.
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {

ToolOutcome summary_statistics(const InputProvider& provider, const nlohmann::json& params);

}  // namespace tolvane::analysis::gp_tools
