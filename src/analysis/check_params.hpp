// Completing and checking a run's parameters before the tool starts.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/tool.hpp"

namespace tolvane::analysis {

std::expected<nlohmann::json, std::string> check_params(const ToolSpec& tool,
                                                        const nlohmann::json& params);

}  // namespace tolvane::analysis
