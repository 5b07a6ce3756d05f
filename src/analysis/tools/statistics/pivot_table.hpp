// Pivot Table: the values of one field turned into fields of their own, one
// row per combination of the row fields' values.
#pragma once

#include <string>
#include <vector>

#include "analysis/tool.hpp"

namespace tolvane::analysis::pivot {
// Field names for the pivot values, unique against the row fields and each other.
std::vector<std::string> column_names(const std::string& pivot_field, const std::vector<data::Value>& values,
                                      const std::vector<data::Field>& row_fields);
}  // namespace tolvane::analysis::pivot

namespace tolvane::analysis::gp_tools {
ToolOutcome pivot_table(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
