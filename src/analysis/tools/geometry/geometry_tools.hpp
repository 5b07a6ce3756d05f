// The geometry tools: dissolve, simplify, merge, buffer and the line and
// vertex tools.
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {

ToolOutcome dissolve(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome simplify(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome merge(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome buffer(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome split_line_at_vertices(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome unsplit_line(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome feature_envelope_to_polygon(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome feature_vertices_to_points(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome tissot(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome near(const InputProvider& provider, const nlohmann::json& params);

}  // namespace tolvane::analysis::gp_tools
