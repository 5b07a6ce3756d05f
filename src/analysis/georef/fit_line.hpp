// The least-squares line y = intercept + slope * x of a georeferencing fit,
// and the error that says why a polygon cannot be placed on a raster's grid.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tolvane::analysis::georef {

struct Line {
  double slope = 0, intercept = 0;
};
// None for no points or when every x is the same.
std::optional<Line> fit_line(std::span<const double> x, std::span<const double> y);

}  // namespace tolvane::analysis::georef

namespace tolvane::analysis::rasterops {

struct ProjectPolygonError {
  enum class Kind : uint8_t { NoRings, ExteriorInvalid, HoleInvalid };
  Kind kind = Kind::NoRings;
  uint64_t hole = 0;
  std::string reason;
  std::string text() const;
};

}  // namespace tolvane::analysis::rasterops
