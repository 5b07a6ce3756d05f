// How Spatial Join folds the values of several matching join features into
// one value per field: the rules read from the "merge" parameter.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/dataset.hpp"

namespace tolvane::analysis::spatial_join {

enum class MergeKind : uint8_t { First, Last, Sum, Mean, Min, Max, Count, Join };

struct MergeRule {
  std::string delimiter = ", ";
  size_t field = 0;
  MergeKind kind = MergeKind::First;
};

std::expected<std::vector<MergeRule>, std::string> parse_rules(const nlohmann::json* value, const data::Dataset& join);
data::Value combine(const MergeRule& rule, data::FieldType type, const std::vector<data::Value>& values);

}  // namespace tolvane::analysis::spatial_join
