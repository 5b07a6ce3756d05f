// Ordinary Kriging: prediction and variance surfaces from the values of a
// layer's points (or the box centres of its lines and polygons).
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {
ToolOutcome kriging(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
