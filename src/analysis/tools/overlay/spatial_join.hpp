// Spatial Join: every target feature with the attributes of the join
// features that stand in a chosen spatial relationship to it.
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {
ToolOutcome spatial_join(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
