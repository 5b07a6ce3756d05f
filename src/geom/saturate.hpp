// Float-to-integer conversion that saturates instead of being undefined:
// NaN gives 0, values beyond the target range give its nearest bound, others
// are truncated toward zero. Use this for every such conversion.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace tolvane::geom {

template <std::integral T>
constexpr T saturate_cast(double v) {
  if (std::isnan(v)) return 0;
  // The bounds as doubles: max+1 is a power of two and exact; min is exact.
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  if (v >= hi) return std::numeric_limits<T>::max();
  if (v <= lo) return std::numeric_limits<T>::min();
  if constexpr (std::is_unsigned_v<T>) {
    if (v <= -1.0) return 0;
  }
  return static_cast<T>(v);
}

}  // namespace tolvane::geom
