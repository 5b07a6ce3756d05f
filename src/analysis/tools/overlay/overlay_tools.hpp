// The tools that cut one layer by the polygons of another: clip, erase and
// the overlay family (intersect, identity, union, symmetrical difference).
#pragma once

#include "analysis/tool.hpp"

namespace tolvane::analysis::gp_tools {

ToolOutcome clip(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome erase(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome intersect(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome identity(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome union_(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome symmetrical_difference(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome split(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome update(const InputProvider& provider, const nlohmann::json& params);

}  // namespace tolvane::analysis::gp_tools
