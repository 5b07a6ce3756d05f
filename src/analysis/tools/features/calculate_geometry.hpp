// Calculate Geometry Attributes: geodesic lengths, areas and perimeters, or
// point coordinates, written into fields of the layer itself.
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {
ToolOutcome calculate_geometry(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
