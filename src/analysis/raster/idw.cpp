#include "analysis/raster/idw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "analysis/control.hpp"
#include "analysis/parallel.hpp"
#include "analysis/raster/grid_limits.hpp"

namespace tolvane::analysis::rasterops {

std::expected<data::raster::RasterData, std::string> idw_interpolate(const std::vector<ValuePoint>& points,
                                                                    const geom::Extent& box, double cell, double power,
                                                                    const std::string& name, uint64_t neighbours) {
  if (points.size() < 2) return std::unexpected(std::string("interpolation needs at least two points with values"));
  if (!(cell > 0) || !std::isfinite(cell)) return std::unexpected(std::string("the cell size must be positive"));
  if (!(box.min_x <= box.max_x) || !(box.min_y <= box.max_y))
    return std::unexpected(std::string("the area to interpolate over is empty"));
  double cols_f = std::max(std::ceil((box.max_x - box.min_x) / cell), 1.0);
  double rows_f = std::max(std::ceil((box.max_y - box.min_y) / cell), 1.0);
  const uint64_t allowance = interpolation_cell_allowance();
  if (cols_f * rows_f > double(allowance))
    return std::unexpected(fmt::format("{:.0f} × {:.0f} cells is too many, more than this computer's {}; use a larger cell size",
                                       cols_f, rows_f, allowance));
  if (!(power >= 0) || !std::isfinite(power))
    return std::unexpected(std::string("the distance coefficient must be zero or more"));
  const auto cols = uint32_t(cols_f), rows = uint32_t(rows_f);
  const double work = double(cols) * rows * double(points.size());
  unsigned threads = 1;
  if (work >= 200'000)
    threads = unsigned(std::max<uint64_t>(
        1, std::min<uint64_t>({parallel::processors(), rows, worker_allowance() / (16 * points.size()) + 1, 16})));
  if (double(threads) * 400'000'000.0 < work)
    return std::unexpected(fmt::format(
        "{} × {} cells from {} points is too much work, more than the {} cell-point pairs this computer takes on {} "
        "thread(s); use a larger cell size",
        cols, rows, points.size(), uint64_t(threads) * 400'000'000ull, threads));

  std::vector<float> grid(size_t(cols) * rows, kFill);
  control::start_progress(rows);
  auto error = parallel::for_each_index(rows, threads, [&](uint64_t r) -> std::optional<std::string> {
    if (control::is_cancelled()) return control::cancelled_error();
    const double y = box.max_y - (double(r) + 0.5) * cell;
    const double k = std::cos(y * M_PI / 180);
    std::vector<double> d(points.size());
    std::vector<std::pair<double, double>> kept;  // (distance, value) of the nearest `neighbours`
    const bool nearest_only = neighbours > 0 && neighbours < points.size();
    for (uint32_t c = 0; c < cols; ++c) {
      const double x = box.min_x + (double(c) + 0.5) * cell;
      double v;
      if (nearest_only) {
        kept.clear();
        for (const auto& p : points) {
          double dx = (p.x - x) * k, dy = p.y - y;
          kept.emplace_back(std::sqrt(dx * dx + dy * dy), p.value);
        }
        std::nth_element(kept.begin(), kept.begin() + ptrdiff_t(neighbours - 1), kept.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        kept.resize(neighbours);
        double dmin = std::numeric_limits<double>::infinity();
        std::optional<double> exact;
        for (const auto& [dist, value] : kept) {
          if (dist < 1e-12 && !exact) exact = value;
          dmin = std::min(dmin, dist);
        }
        if (exact) {
          v = *exact;
        } else {
          double sw = 0, swv = 0;
          for (const auto& [dist, value] : kept) {
            double w = std::pow(dmin / dist, power);
            sw += w;
            swv += w * value;
          }
          v = swv / sw;
        }
        if (std::isfinite(v) && std::isfinite(float(v))) grid[size_t(r) * cols + c] = float(v);
        continue;
      }
      double dmin = std::numeric_limits<double>::infinity();
      std::optional<double> exact;
      for (size_t i = 0; i < points.size() && !exact; ++i) {
        double dx = (points[i].x - x) * k, dy = points[i].y - y;
        d[i] = std::sqrt(dx * dx + dy * dy);
        if (d[i] < 1e-12) exact = points[i].value;
        dmin = std::min(dmin, d[i]);
      }
      if (exact) {
        v = *exact;
      } else {
        double sw = 0, swv = 0;
        for (size_t i = 0; i < points.size(); ++i) {
          double w = std::pow(dmin / d[i], power);
          sw += w;
          swv += w * points[i].value;
        }
        v = swv / sw;
      }
      if (std::isfinite(v) && std::isfinite(float(v))) grid[size_t(r) * cols + c] = float(v);
    }
    control::add_done(1);
    return std::nullopt;
  });
  if (error) return std::unexpected(*error);
  auto raster = data::raster::RasterData::from_cells(name, cols, rows, {std::move(grid)},
                                                     {box.min_x, box.max_y, cell, -cell}, data::Crs::wgs84(), kNodata,
                                                     data::raster::ColourModel::grey(), "Float32");
  if (!raster) return std::unexpected(raster.error().fmt());
  for (auto& b : raster->bands) b.name.clear();
  return std::move(*raster);
}

}  // namespace tolvane::analysis::rasterops
