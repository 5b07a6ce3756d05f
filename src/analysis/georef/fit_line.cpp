#include "analysis/georef/fit_line.hpp"

#include <fmt/format.h>

namespace tolvane::analysis::georef {

std::optional<Line> fit_line(std::span<const double> x, std::span<const double> y) {
  const size_t n = x.size();
  if (n == 0) return std::nullopt;
  double mx = 0;
  for (double v : x) mx += v;
  mx /= static_cast<double>(n);
  double sxx = 0;
  for (double v : x) sxx += (v - mx) * (v - mx);
  if (!(sxx >= 1e-12)) return std::nullopt;
  double my = 0;
  for (size_t i = 0; i < n && i < y.size(); ++i) my += y[i];
  my /= static_cast<double>(n);
  double sxy = 0;
  for (size_t i = 0; i < n && i < y.size(); ++i) sxy += (x[i] - mx) * (y[i] - my);
  Line l;
  l.slope = sxy / sxx;
  l.intercept = my - l.slope * mx;
  return l;
}

}  // namespace tolvane::analysis::georef

namespace tolvane::analysis::rasterops {

std::string ProjectPolygonError::text() const {
  switch (kind) {
    case Kind::NoRings: return "polygon has no rings";
    case Kind::ExteriorInvalid: return "exterior ring is invalid: " + reason;
    case Kind::HoleInvalid: return fmt::format("hole {} is invalid: {}", hole, reason);
  }
  return {};
}

}  // namespace tolvane::analysis::rasterops
