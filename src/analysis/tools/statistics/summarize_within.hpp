// Summarize Within: a copy of a polygon layer with the number of points of
// another layer inside each polygon, and statistics of those points' fields.
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {
ToolOutcome count_points(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
