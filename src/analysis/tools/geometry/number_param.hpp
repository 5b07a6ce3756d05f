// Lenient readers of the distance-like parameters of the geometry tools.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane::analysis::gp_tools {

// A JSON number, or a text that reads wholly (trimmed) as a decimal number;
// finite only.
std::optional<double> finite_number(const nlohmann::json& params, const char* key);
// The distance in metres for a unit word (empty: kilometres), matched
// ignoring ASCII case.
std::expected<double, std::string> distance_in_metres(double distance, std::string_view unit);

}  // namespace tolvane::analysis::gp_tools
