// Select Layer By Location: the input features that meet a selecting
// feature, or come within a distance of one, or (inverted) the others.
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {
ToolOutcome select_by_location(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
