// Points Along Lines: a point every given distance along each line part or
// polygon ring, measured along geodesics on the WGS 84 ellipsoid.
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {
ToolOutcome points_along_lines(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
