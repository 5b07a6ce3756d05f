// Legacy style functions ("stops" lists of [input, output] pairs) turned into
// ordinary expressions: one stop read from its pair, and the step expression
// an interval function becomes.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

#include "tiles/style/expr.hpp"

namespace tolvane::tiles::style {

struct Stop {
  double input = 0;
  StyleValue output;
};

// A [number, output] pair; none when the first item is not a number.
std::optional<Stop> stop_from_pair(const nlohmann::json& pair);

// A step over `input` whose default is the first stop's output and whose steps
// are the other stops in order; the null literal when there is no stop.
StyleExpr step_from_stops(StyleExpr input, std::vector<Stop> stops);

}  // namespace tolvane::tiles::style
