#include "analysis/raster/kriging.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "analysis/control.hpp"
#include "analysis/parallel.hpp"
#include "analysis/raster/grid_limits.hpp"
#include "analysis/text.hpp"

namespace tolvane::analysis::kriging {

namespace {

double cells_of(const geom::Extent& box, double cell) {
  double cols = std::max(std::ceil((box.max_x - box.min_x) / cell), 1.0);
  double rows = std::max(std::ceil((box.max_y - box.min_y) / cell), 1.0);
  return cols * rows;
}

// Solves a·x = b in place (a is n × n, row-major) by Gaussian elimination with
// partial pivoting; false when the system is singular.
bool solve(std::vector<double>& a, std::vector<double>& b, size_t n) {
  for (size_t col = 0; col < n; ++col) {
    size_t pivot = col;
    for (size_t r = col + 1; r < n; ++r)
      if (std::abs(a[r * n + col]) > std::abs(a[pivot * n + col])) pivot = r;
    if (!(std::abs(a[pivot * n + col]) > 0)) return false;
    if (pivot != col) {
      for (size_t c = 0; c < n; ++c) std::swap(a[col * n + c], a[pivot * n + c]);
      std::swap(b[col], b[pivot]);
    }
    const double p = a[col * n + col];
    for (size_t r = col + 1; r < n; ++r) {
      const double f = a[r * n + col] / p;
      if (f == 0) continue;
      for (size_t c = col; c < n; ++c) a[r * n + c] -= f * a[col * n + c];
      b[r] -= f * b[col];
    }
  }
  for (size_t i = n; i-- > 0;) {
    double s = b[i];
    for (size_t c = i + 1; c < n; ++c) s -= a[i * n + c] * b[c];
    b[i] = s / a[i * n + i];
  }
  return true;
}

}  // namespace

std::optional<Model> parse_model(std::string_view text) {
  auto t = trim(text);
  if (ascii_iequal(t, "spherical")) return Model::Spherical;
  if (ascii_iequal(t, "exponential")) return Model::Exponential;
  if (ascii_iequal(t, "gaussian")) return Model::Gaussian;
  return std::nullopt;
}

std::string_view model_name(Model m) {
  switch (m) {
    case Model::Exponential: return "Exponential";
    case Model::Gaussian: return "Gaussian";
    default: return "Spherical";
  }
}

double semivariance(const Variogram& v, double h) {
  if (h <= 0) return 0;
  const double c0 = std::max(v.nugget, 0.0), c = std::max(v.sill - v.nugget, 0.0), a = std::max(v.range, 1e-9);
  switch (v.model) {
    case Model::Exponential: return c0 + c * (1 - std::exp(-3 * h / a));
    case Model::Gaussian: return c0 + c * (1 - std::exp(-3 * (h / a) * (h / a)));
    default: {
      if (h >= a) return c0 + c;
      const double q = h / a;
      return c0 + c * (1.5 * q - 0.5 * q * q * q);
    }
  }
}

Variogram default_variogram(const std::vector<ValuePoint>& points, const geom::Extent& box, Model model) {
  Variogram v;
  v.model = model;
  const double n = double(points.size());
  double mean = 0;
  for (const auto& p : points) mean += p.value;
  mean /= n;
  double ss = 0;
  for (const auto& p : points) ss += (p.value - mean) * (p.value - mean);
  v.sill = ss / (points.size() < 3 ? 1.0 : n - 1);
  if (!(std::isfinite(v.sill) && v.sill > 1e-12)) v.sill = 1;
  double diagonal = 0;
  if (box.is_valid()) diagonal = std::hypot(box.max_x - box.min_x, box.max_y - box.min_y) / 3;
  v.range = std::isfinite(diagonal) && diagonal > 1e-6 ? diagonal : 1;
  return v;
}

double default_cell_size(const geom::Extent& box, uint64_t points, uint32_t neighbours) {
  if (!box.is_valid()) return 1e-5;
  const uint64_t k = std::min<uint64_t>(std::max<uint64_t>(points, 2), neighbours);
  const auto k3 = uint16_t(k * k * k);
  const double cost = double(points) + double(k3 / 3);
  double cell = std::max(std::max(box.max_x - box.min_x, box.max_y - box.min_y) / 250, 1e-5);
  for (int i = 0; i < 200 && cells_of(box, cell) * cost > 40'000'000.0; ++i) cell *= 1.1;
  return cell;
}

std::expected<data::raster::RasterData, std::string> ordinary_kriging(const std::vector<ValuePoint>& points,
                                                                      const geom::Extent& box, double cell,
                                                                      const Variogram& variogram,
                                                                      uint32_t neighbours, const std::string& name) {
  using E = std::unexpected<std::string>;
  if (points.size() < 2) return E("kriging needs at least two points with values");
  if (!(cell > 0) || !std::isfinite(cell)) return E("the cell size must be positive");
  if (!box.is_valid()) return E("the area to interpolate over is empty");
  const double cols_f = std::max(std::ceil((box.max_x - box.min_x) / cell), 1.0);
  const double rows_f = std::max(std::ceil((box.max_y - box.min_y) / cell), 1.0);
  const uint64_t allowance = rasterops::interpolation_cell_allowance();
  if (cols_f * rows_f > double(allowance))
    return E(fmt::format("{:.0f} × {:.0f} cells is too many, more than this computer's {}; use a larger cell size",
                         cols_f, rows_f, allowance));
  uint64_t k = neighbours == 0 ? 12 : neighbours == 1 ? 2 : neighbours;
  k = std::min<uint64_t>({k, points.size(), 32});
  const auto cols = uint32_t(cols_f), rows = uint32_t(rows_f);
  const double work = cols_f * rows_f * (double(points.size()) + double(k * k * k / 3));
  unsigned threads = 1;
  if (work >= 200'000)
    threads = unsigned(std::max<uint64_t>(
        1, std::min<uint64_t>({parallel::processors(), rows,
                               rasterops::worker_allowance() / (32 * points.size()) + 1, 16})));
  if (double(threads) * 40'000'000.0 < work)
    return E(fmt::format(
        "{} × {} cells from {} points is too much work, more than the {} this computer takes on {} thread(s); use a "
        "larger cell size",
        cols, rows, points.size(), uint64_t(threads) * 40'000'000ull, threads));

  // Solving in units of the larger of sill and nugget keeps the matrix near
  // one whatever the values' scale; the variance is scaled back.
  double scale = std::max(variogram.sill, variogram.nugget);
  if (!(std::isfinite(scale) && scale > 0)) scale = 1;
  const size_t n = k + 1;

  std::vector<float> prediction(size_t(cols) * rows, rasterops::kFill);
  std::vector<float> variance(size_t(cols) * rows, rasterops::kFill);
  control::start_progress(rows);
  auto error = parallel::for_each_index(rows, threads, [&](uint64_t row) -> std::optional<std::string> {
    if (control::is_cancelled()) return control::cancelled_error();
    const double y = box.max_y - (double(row) + 0.5) * cell;
    const double kx = std::max(std::abs(std::cos(y * M_PI / 180)), 1e-6);
    auto distance = [&](double ax, double ay, double bx, double by) {
      return std::hypot((ax - bx) * kx, ay - by);
    };
    std::vector<std::pair<double, size_t>> near(points.size());
    std::vector<double> a(n * n), b(n);
    for (uint32_t c = 0; c < cols; ++c) {
      const double x = box.min_x + (double(c) + 0.5) * cell;
      for (size_t i = 0; i < points.size(); ++i) near[i] = {distance(points[i].x, points[i].y, x, y), i};
      // Ties go to the earlier point, so every run picks the same neighbours.
      std::partial_sort(near.begin(), near.begin() + long(k), near.end());
      const size_t out = size_t(row) * cols + c;
      const auto& first = points[near[0].second];
      if (near[0].first < 1e-10 && std::abs(first.x - x) <= 1e-8 && std::abs(first.y - y) <= 1e-8) {
        if (std::isfinite(float(first.value))) prediction[out] = float(first.value);
        variance[out] = 0;
        continue;
      }
      for (size_t i = 0; i < k; ++i) {
        const auto& p = points[near[i].second];
        for (size_t j = 0; j < k; ++j) {
          const auto& q = points[near[j].second];
          a[i * n + j] = semivariance(variogram, distance(p.x, p.y, q.x, q.y)) / scale;
        }
        a[i * n + k] = 1;
        a[k * n + i] = 1;
        b[i] = semivariance(variogram, near[i].first) / scale;
      }
      a[k * n + k] = 0;
      b[k] = 1;
      std::vector<double> rhs = b;
      if (!solve(a, b, n)) continue;
      double value = 0, var = b[k];
      for (size_t i = 0; i < k; ++i) {
        value += b[i] * points[near[i].second].value;
        var += b[i] * rhs[i];
      }
      var *= scale;
      if (std::isfinite(value) && std::isfinite(float(value))) prediction[out] = float(value);
      if (std::isfinite(var) && std::isfinite(float(var))) variance[out] = float(var);
    }
    control::add_done(1);
    return std::nullopt;
  });
  if (error) return E(*error);
  auto raster = data::raster::RasterData::from_cells(name, cols, rows, {std::move(prediction), std::move(variance)},
                                                     {box.min_x, box.max_y, cell, -cell}, data::Crs::wgs84(),
                                                     rasterops::kNodata, data::raster::ColourModel::grey(), "Float32");
  if (!raster) return E(raster.error().fmt());
  for (auto& band : raster->bands) band.name.clear();
  return std::move(*raster);
}

}  // namespace tolvane::analysis::kriging
