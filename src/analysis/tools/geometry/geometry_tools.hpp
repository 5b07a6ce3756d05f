// The geometry tools: dissolve, simplify, merge, buffer and the line and
// vertex tools.
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {

ToolOutcome dissolve(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome simplify(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome merge(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome buffer(const InputProvider& provider, const nlohmann::json& params);

}  // namespace tolvane::analysis::gp_tools
