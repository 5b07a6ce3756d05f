// XY Table To Point: points from a table's coordinate fields.
#pragma once

#include <optional>

#include "analysis/tool.hpp"

namespace tolvane::analysis {
// A finite coordinate from a number, or a text holding one (a lone comma is a decimal point).
std::optional<double> coordinate_value(const data::Value& v);
}  // namespace tolvane::analysis

namespace tolvane::analysis::gp_tools {
ToolOutcome xy_table_to_point(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
