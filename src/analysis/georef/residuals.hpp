// How well a georeferencing fit holds at its control points: residuals in
// pixels and map units, RMSE, the error allowing for the points the kind
// needs, and the leave-one-out check run on worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/georef/transform.hpp"

namespace tolvane::analysis::georef {

struct Residual {
  bool ok = false;
  double column_error = 0, row_error = 0, x_error = 0, y_error = 0;
};

struct LooEntry {
  uint64_t index = 0;
  bool ok = false;
  double pixel_error = 0, map_error = 0;
};

struct FitReport {
  GeorefFit fit;
  std::vector<Residual> residuals;
  uint64_t points_on = 0, points_needed = 0;
  double rmse_pixels = 0, rmse_map = 0;
  double error_pixels = 0, error_map = 0;
  std::optional<std::pair<double, double>> loo_rmse;  // pixels, map units
  std::optional<std::vector<LooEntry>> loo_entries;
  std::optional<std::string> loo_note;
};

// One point measured against a fit: where the inverse puts its map position
// and where the forward transform puts its image position.
Residual residual_of(const GeorefFit& fit, const ControlPoint& p);

// The image and map residual of point i against a fit made without it, on the
// caller's own copy of the points (point i is switched back on afterwards);
// none for a point that is off or a fit that fails. Fails only with "cancelled".
std::expected<std::optional<std::pair<double, double>>, std::string> held_out_residuals(
    uint64_t i, TransformKind kind, std::vector<ControlPoint>& points);

std::expected<FitReport, std::string> leave_one_out(TransformKind kind, std::span<const ControlPoint> points,
                                                    bool with_leave_one_out);

}  // namespace tolvane::analysis::georef
