// The cell rule of change detection: a before and an after band (the after
// band already on the before band's grid) turned into one cell of the
// difference, the percent change or the ratio.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tolvane::analysis::rasterops {

// kResultNodata where either cell has no value or the result is undefined or
// not finite in 32-bit arithmetic.
float change_cell(std::string_view method, float before, float after, std::optional<double> before_nodata);
// Every cell in index order into `out`, which the caller sized to the bands' length.
void change_cells(std::string_view method, std::span<const float> before, std::span<const float> after,
                  std::optional<double> before_nodata, std::span<float> out);

}  // namespace tolvane::analysis::rasterops
