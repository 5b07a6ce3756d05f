// Small reductions the statistics code rests on: the mode or minority of a
// sorted column, the extremes of a numeric column (as values and as exact
// whole numbers), the default statistics of a Statistics Field, and the
// lower-cased names of fields. Each is a pure function and reports nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.hpp"

namespace tolvane::analysis {

namespace statistics {

// One entry of a numeric column: an integer (standing for an Int value) or a
// float (standing for a Float value).
struct NumericEntry {
  bool is_int = false;
  int64_t integer = 0;
  double value = 0;
};

// The first value of the longest (mode) or shortest (minority) run of equal
// values; ties keep the earliest run. Integers, booleans and whole floats
// compare as numbers (-0.0 equals 0.0); Null, texts and NaN are one value.
// None for an empty list.
const data::Value* mode_or_minority(const std::vector<data::Value>& sorted, bool mode);

// The largest entry (of equal maxima the last) or the smallest (of equal
// minima the first), by the statistics value ordering; none when empty.
std::optional<data::Value> column_max(const std::vector<NumericEntry>& column);
std::optional<data::Value> column_min(const std::vector<NumericEntry>& column);

// The largest or smallest whole entry (integers, and floats without fraction
// inside the 64-bit range), exactly; none when no entry is whole.
std::optional<__int128> exact_max(const std::vector<NumericEntry>& column);
std::optional<__int128> exact_min(const std::vector<NumericEntry>& column);

// COUNT, SUM, MEAN, MIN, MAX and STD of one field, in that order.
std::vector<std::pair<std::string, std::string>> default_statistics(const std::string& field);

}  // namespace statistics

namespace fields {

// `names` with every field name added in ASCII lower case.
void lowercase_names(std::set<std::string>& names, const std::vector<data::Field>& fields);

}  // namespace fields
}  // namespace tolvane::analysis
