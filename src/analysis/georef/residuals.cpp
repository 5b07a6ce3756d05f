#include "analysis/georef/residuals.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analysis/control.hpp"
#include "analysis/parallel.hpp"
#include "data/raster/cells.hpp"

namespace tolvane::analysis::georef {

namespace {

constexpr uint64_t kSplineLooLimit = 250;

uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

unsigned loo_threads(TransformKind kind, uint64_t n) {
  const uint64_t per_point = kind == TransformKind::Spline ? sat_mul(sat_mul(n, n), n) / 4 : sat_mul(16, n);
  if (sat_mul(n, per_point) < 200'000) return 1;
  uint64_t budget = 268'435'456;
  if (auto m = data::raster::total_memory(); m && *m > 0)
    budget = std::clamp<uint64_t>(*m / 16, 268'435'456, 4'294'967'296);
  const uint64_t copies = budget / std::max<uint64_t>(sat_mul(n, sizeof(ControlPoint)), 1) + 1;
  const uint64_t t = std::min<uint64_t>({parallel::processors(), n, copies});
  return unsigned(std::clamp<uint64_t>(t, 1, 16));
}

}  // namespace

Residual residual_of(const GeorefFit& fit, const ControlPoint& p) {
  Residual r;
  auto img = apply_transform(fit.inverse, p.x, p.y);
  auto map = apply_transform(fit.forward, p.column, -p.row);
  if (!img || !map) return r;
  r.column_error = img->first - p.column;
  r.row_error = -img->second - p.row;
  r.x_error = map->first - p.x;
  r.y_error = map->second - p.y;
  r.ok = std::isfinite(r.column_error) && std::isfinite(r.row_error) && std::isfinite(r.x_error) &&
         std::isfinite(r.y_error);
  return r;
}

std::expected<std::optional<std::pair<double, double>>, std::string> held_out_residuals(
    uint64_t i, TransformKind kind, std::vector<ControlPoint>& points) {
  if (control::is_cancelled()) return std::unexpected(control::cancelled_error());
  std::optional<std::pair<double, double>> out;
  if (i < points.size() && points[i].on) {
    auto& p = points[i];
    p.on = false;
    auto fit = fit_transform(kind, points);
    p.on = true;
    if (fit) {
      auto img = apply_transform(fit->inverse, p.x, p.y);
      auto map = apply_transform(fit->forward, p.column, -p.row);
      if (img && map) {
        const double dc = img->first - p.column, dr = img->second + p.row;
        const double dx = map->first - p.x, dy = map->second - p.y;
        if (std::isfinite(dc) && std::isfinite(dr) && std::isfinite(dx) && std::isfinite(dy))
          out = std::pair{std::hypot(dc, dr), std::hypot(dx, dy)};
      }
    }
  }
  control::add_done(1);
  return out;
}

std::expected<FitReport, std::string> leave_one_out(TransformKind kind, std::span<const ControlPoint> points,
                                                    bool with_leave_one_out) {
  auto fit = fit_transform(kind, points);
  if (!fit) return std::unexpected(fit.error());
  FitReport report{std::move(*fit), {}, 0, points_needed(kind), 0, 0, 0, 0, {}, {}, {}};
  double sum_pixels = 0, sum_map = 0;
  uint64_t counted = 0;
  for (const auto& p : points) {
    report.residuals.push_back(residual_of(report.fit, p));
    if (!p.on) continue;
    ++report.points_on;
    const auto& r = report.residuals.back();
    if (!r.ok) continue;
    ++counted;
    sum_pixels += r.column_error * r.column_error + r.row_error * r.row_error;
    sum_map += r.x_error * r.x_error + r.y_error * r.y_error;
  }
  if (counted > 0) {
    report.rmse_pixels = std::sqrt(sum_pixels / double(counted));
    report.rmse_map = std::sqrt(sum_map / double(counted));
  }
  if (report.points_on > report.points_needed) {
    const double dof = double(report.points_on - report.points_needed);
    report.error_pixels = std::sqrt(sum_pixels / dof);
    report.error_map = std::sqrt(sum_map / dof);
  }
  if (!with_leave_one_out) return report;
  if (report.points_on <= report.points_needed) {
    report.loo_note = fmt::format("leaving a point out needs at least {} points switched on", report.points_needed + 1);
    return report;
  }
  if (kind == TransformKind::Spline && report.points_on > kSplineLooLimit) {
    report.loo_note = fmt::format("the spline's leave-one-out error is worked out for up to {} points switched on",
                                  kSplineLooLimit);
    return report;
  }

  const uint64_t n = points.size();
  const unsigned threads = loo_threads(kind, n);
  control::start_progress(n);
  // One copy of the list per worker: a worker switches its held-out point
  // off in its own copy only.
  std::vector<std::vector<ControlPoint>> copies(threads, std::vector<ControlPoint>(points.begin(), points.end()));
  std::vector<LooEntry> entries(n);
  auto err = parallel::for_each_index(n, threads, [&](uint64_t i) -> std::optional<std::string> {
    const int slot = threads > 1 ? tbb::this_task_arena::current_thread_index() : 0;
    auto& mine = copies[size_t(std::clamp(slot, 0, int(threads) - 1))];
    auto r = held_out_residuals(i, kind, mine);
    if (!r) return r.error();
    entries[i].index = i;
    if (*r) {
      entries[i].ok = true;
      entries[i].pixel_error = (*r)->first;
      entries[i].map_error = (*r)->second;
    }
    return std::nullopt;
  });
  if (err) return std::unexpected(*err);

  std::vector<uint64_t> failed;
  double sp = 0, sm = 0;
  uint64_t m = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (!points[i].on) continue;
    if (!entries[i].ok) {
      failed.push_back(i + 1);
      continue;
    }
    sp += entries[i].pixel_error * entries[i].pixel_error;
    sm += entries[i].map_error * entries[i].map_error;
    ++m;
  }
  report.loo_entries = std::move(entries);
  if (!failed.empty()) {
    const size_t shown = std::min<size_t>(failed.size(), 10);
    std::string list = fmt::format("{}", fmt::join(failed.begin(), failed.begin() + ptrdiff_t(shown), ", "));
    std::string more = failed.size() > 10 ? fmt::format(" and {} more", failed.size() - 10) : std::string();
    report.loo_note = fmt::format("the fit can't be made without point {}{}, so it can't be checked against them", list, more);
    return report;
  }
  if (m > 0) report.loo_rmse = std::pair{std::sqrt(sp / double(m)), std::sqrt(sm / double(m))};
  return report;
}

}  // namespace tolvane::analysis::georef
