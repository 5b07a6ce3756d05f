// A box of four 64-bit floats. The empty box (+inf, +inf, -inf, -inf) is
// invalid; widening it with a point gives that point's box. NaN in any member
// makes a box invalid because both comparisons in is_valid fail.
#pragma once

#include <limits>

namespace tolvane::geom {

struct Extent {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();

  static constexpr Extent empty() { return Extent{}; }

  constexpr bool is_valid() const { return min_x <= max_x && min_y <= max_y; }

  constexpr void expand(double x, double y) {
    if (x < min_x) min_x = x;
    if (y < min_y) min_y = y;
    if (x > max_x) max_x = x;
    if (y > max_y) max_y = y;
  }

  constexpr void merge(const Extent& o) {
    if (o.min_x < min_x) min_x = o.min_x;
    if (o.min_y < min_y) min_y = o.min_y;
    if (o.max_x > max_x) max_x = o.max_x;
    if (o.max_y > max_y) max_y = o.max_y;
  }

  friend constexpr bool operator==(const Extent&, const Extent&) = default;
};

}  // namespace tolvane::geom
