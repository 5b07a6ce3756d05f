// The time steps a web service layer offers: a list of instants or an
// interval with a step, in epoch milliseconds.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "data/date.hpp"

namespace tolvane::data {

struct TimeInterval {
  double start = 0;
  double end = 0;
  uint32_t step_count = 1;
  value::DateUnit unit = value::DateUnit::Day;
};

struct TimeDimension {
  std::variant<std::vector<double>, TimeInterval> steps;

  // True when the instant is one of the steps (exact equality; at most the
  // first 20000 steps of an interval are looked at).
  bool contains(double instant) const;
};

}  // namespace tolvane::data
