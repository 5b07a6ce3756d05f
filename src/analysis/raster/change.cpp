#include "analysis/raster/change.hpp"

#include <cmath>

#include "analysis/raster/grid.hpp"

namespace tolvane::analysis::rasterops {

float change_cell(std::string_view method, float b, float a, std::optional<double> before_nodata) {
  if (!std::isfinite(b)) return kResultNodata;
  if ((before_nodata && b == static_cast<float>(*before_nodata)) || a == kResultNodata) return kResultNodata;
  float r;
  if (method == "difference") {
    r = a - b;
  } else if (method == "percent") {
    if (b == 0) return kResultNodata;
    r = (a - b) / b * 100.0f;
  } else if (method == "ratio") {
    if (b == 0) return kResultNodata;
    r = a / b;
  } else {
    return kResultNodata;
  }
  return std::isfinite(r) ? r : kResultNodata;
}

void change_cells(std::string_view method, std::span<const float> before, std::span<const float> after,
                  std::optional<double> before_nodata, std::span<float> out) {
  for (size_t i = 0; i < out.size() && i < before.size() && i < after.size(); ++i)
    out[i] = change_cell(method, before[i], after[i], before_nodata);
}

}  // namespace tolvane::analysis::rasterops
