// Kernel Density: a magnitude-per-unit-area surface from a point layer, in a
// projected coordinate system with linear units.
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {
ToolOutcome kernel_density(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
