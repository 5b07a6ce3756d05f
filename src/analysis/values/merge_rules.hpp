// How Spatial Join folds the values of several matching join features into
// one value per field: the rules read from the "merge" parameter, and the
// value reductions they rest on.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/dataset.hpp"

namespace tolvane::analysis {

namespace values {

// Integers, finite floats, texts that read as finite numbers and booleans (1, 0).
std::optional<double> reads_as_number(const data::Value& v);
// The value as a whole signed 64-bit number: integers as they are, other
// numbers read as above when they have no fraction and fit.
std::optional<int64_t> as_whole_int(const data::Value& v);

}  // namespace values

namespace merge_rules {

enum class MergeKind : uint8_t { First, Last, Sum, Mean, Min, Max, Count, Join };

struct MergeRule {
  std::string delimiter = ", ";
  size_t field = 0;
  MergeKind kind = MergeKind::First;
};

// The rules of the parameter (absent, null, a list or the text of one),
// checked against the join dataset's fields.
std::expected<std::vector<MergeRule>, std::string> parse(const nlohmann::json* value, const data::Dataset& join);
// One field's values of the matches, in match order, folded by the rule.
data::Value apply(const MergeRule& rule, data::FieldType type, const std::vector<data::Value>& values);
// The largest (smallest) value: numbers by value for number fields (others
// take no part), display texts byte by byte otherwise; ties keep the first.
const data::Value* max_value(const std::vector<data::Value>& values, data::FieldType type);
const data::Value* min_value(const std::vector<data::Value>& values, data::FieldType type);

}  // namespace merge_rules
}  // namespace tolvane::analysis
