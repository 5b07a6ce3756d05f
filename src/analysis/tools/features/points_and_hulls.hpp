// Feature To Point and Minimum Bounding Geometry: a point inside each feature,
// and convex hulls, both worked out in Web Mercator metres.
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {
ToolOutcome feature_to_point(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome convex_hull(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
