#include "data/time_dimension.hpp"

#include <cmath>

namespace tolvane::data {

bool TimeDimension::contains(double instant) const {
  if (const auto* list = std::get_if<std::vector<double>>(&steps)) {
    for (double t : *list)
      if (t == instant) return true;
    return false;
  }
  const auto& iv = std::get<TimeInterval>(steps);
  if (!std::isfinite(iv.start) || !std::isfinite(iv.end)) return false;
  const int64_t s = iv.step_count == 0 ? 1 : iv.step_count;
  for (int64_t k = 0; k < 20000; ++k) {
    double t = value::add_to_date(iv.start, iv.unit, k * s);
    if (!std::isfinite(t) || t > iv.end) return false;
    if (t == instant) return true;
  }
  return false;
}

}  // namespace tolvane::data
