// Per-field profiles of a dataset (counts, numeric range and mean, the most
// frequent texts), number texts used as names, and value ranges padded with
// Null for rows missing on one side of a join.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.hpp"

namespace tolvane::analysis {

namespace profile {
struct FieldProfile {
  std::optional<double> min, max, mean;
  std::string name;
  std::string type;  // "Long", "Double", "Text" or "Boolean"
  std::vector<std::pair<std::string, uint64_t>> top;
  uint64_t rows = 0, nulls = 0, distinct = 0;
  bool truncated = false;
};
std::vector<FieldProfile> field_profile(const data::Dataset& ds);
}  // namespace profile

namespace labels {
// One text per value of rows first, first + 1, ...: the row's integer when it has one, else the number text.
std::vector<std::string> number_labels(const std::vector<double>& values, uint64_t first_row,
                                       const std::vector<std::optional<int64_t>>& integers);
}  // namespace labels

namespace values {
// Columns [start, end) of the row, Null where the row is missing or short.
std::vector<data::Value> range_or_null(const std::vector<data::Value>* row, size_t start, size_t end);
}  // namespace values

}  // namespace tolvane::analysis
