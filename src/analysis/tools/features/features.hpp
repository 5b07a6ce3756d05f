// Tools that copy, select or convert the features of one layer.
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {

ToolOutcome export_features(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome select_by_attributes(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome polygon_to_line(const InputProvider& provider, const nlohmann::json& params);

}  // namespace tolvane::analysis::gp_tools
