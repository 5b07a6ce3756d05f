// IDW Interpolation: a raster surface from the values of a layer's points
// (or of every vertex of its lines and polygons), in longitude/latitude.
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {
ToolOutcome idw_interpolation(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
