// Tabulate Intersection: how much of each zone each class of polygons
// covers, with numeric totals of the class features shared out by area.
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {
ToolOutcome tabulate_intersection(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
