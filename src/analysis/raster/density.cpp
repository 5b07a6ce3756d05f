#include "analysis/raster/density.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "analysis/control.hpp"
#include "analysis/parallel.hpp"
#include "analysis/raster/grid.hpp"
#include "analysis/raster/grid_limits.hpp"
#include "analysis/text.hpp"

namespace tolvane::analysis::density {

namespace {

// Whole cells over a length: a quotient within 1e-9 of a whole number is
// taken as that number, so a box of exactly n cells is not given n + 1.
double cells_along(double length, double cell) {
  double q = length / cell;
  double whole = std::round(q);
  double n = std::abs(q - whole) <= 1e-9 ? whole : std::ceil(q);
  return std::max(n, 1.0);
}

// The Gaussian kernel cut at three standard deviations keeps this share of
// its mass; dividing by it makes the cut kernel integrate to one.
constexpr double kGaussianMassWithin3Sigma = 0.9888910034617577;

}  // namespace

std::expected<std::vector<double>, std::string> zeroed_grid(uint64_t width, uint64_t height) {
  return rasterops::filled_f64_grid(width, height, 0.0);
}

std::expected<Kernel, std::string> parse_kernel(std::string_view text) {
  auto t = trim(text);
  if (t.empty() || ascii_iequal(t, "quartic")) return Kernel::Quartic;
  if (ascii_iequal(t, "gaussian")) return Kernel::Gaussian;
  return std::unexpected(fmt::format("unknown kernel type '{}': choose 'Quartic' or 'Gaussian'", t));
}

double default_bandwidth(const std::vector<WeightedPoint>& points, const geom::Extent& box) {
  if (points.size() >= 2) {
    auto weight = [](const WeightedPoint& p) { return std::isfinite(p.weight) && p.weight > 0 ? p.weight : 1.0; };
    double total = 0, cx = 0, cy = 0;
    for (const auto& p : points) {
      double w = weight(p);
      total += w;
      cx += w * p.x;
      cy += w * p.y;
    }
    cx /= total;
    cy /= total;
    std::vector<std::pair<double, double>> dist;  // distance, weight
    dist.reserve(points.size());
    double sum_sq = 0;
    for (const auto& p : points) {
      double d = std::hypot(p.x - cx, p.y - cy), w = weight(p);
      sum_sq += w * d * d;
      dist.emplace_back(d, w);
    }
    const double sd = std::sqrt(sum_sq / total);
    std::sort(dist.begin(), dist.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double running = 0, median = dist.back().first;
    for (const auto& [d, w] : dist) {
      running += w;
      if (running >= total / 2) {
        median = d;
        break;
      }
    }
    const double a = std::min(sd, 1.2011224087864498 * median);
    if (a > 1e-6) {
      double h = 0.9 * a * std::pow(double(points.size()), -0.2);
      if (std::isfinite(h) && h > 1e-4) return h;
    }
  }
  double longer = std::max(box.max_x - box.min_x, box.max_y - box.min_y);
  if (longer > 1e-4 && std::isfinite(longer)) return std::max(longer / 30, 1e-4);
  return 1000;
}

std::expected<geom::Extent, std::string> grid_extent(const geom::Extent& points_box, double bandwidth,
                                                     const std::optional<geom::Extent>& given) {
  geom::Extent box;
  if (given && given->is_valid()) {
    box = *given;
  } else {
    box = {points_box.min_x - bandwidth, points_box.min_y - bandwidth, points_box.max_x + bandwidth,
           points_box.max_y + bandwidth};
    if (!box.is_valid()) return std::unexpected(std::string("points have empty extent"));
  }
  double w = box.max_x - box.min_x, h = box.max_y - box.min_y;
  if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0))
    return std::unexpected(std::string("the extent must have a positive width and height"));
  return box;
}

std::expected<data::raster::RasterData, std::string> kernel_density(const std::vector<WeightedPoint>& points,
                                                                    const geom::Extent& given_box, double cell,
                                                                    double r, Kernel kernel, const std::string& name,
                                                                    const data::Crs& crs) {
  using E = std::unexpected<std::string>;
  if (points.empty()) return E("kernel density requires at least one point");
  if (!(std::isfinite(r) && r > 0) || !std::isnormal(r * r)) return E("search radius is out of range");
  if (!(std::isfinite(cell) && cell > 0)) return E("pixel size must be a positive number");
  if (cell > r) return E("pixel size must not be larger than the search radius (bandwidth)");
  if (crs.is_geographic())
    return E(
        "kernel density requires a projected coordinate system with linear units (e.g. meters or feet), not "
        "geographic coordinates in degrees");
  geom::Extent points_box;
  for (const auto& p : points) points_box.expand(p.x, p.y);
  auto grid = grid_extent(points_box, r, given_box);
  if (!grid) return E(grid.error());
  const geom::Extent box = *grid;
  const double cols_f = cells_along(box.max_x - box.min_x, cell);
  const double rows_f = cells_along(box.max_y - box.min_y, cell);
  constexpr double k2To64 = 18446744073709551616.0;
  if (!(cols_f < k2To64 && rows_f < k2To64 && cols_f * rows_f < k2To64)) return E("grid dimensions overflow");
  const uint64_t allowance = rasterops::density_cell_allowance();
  if (cols_f * rows_f > double(allowance))
    return E(fmt::format("{:.0f} × {:.0f} cells is too large, more than this computer's {} cells; choose a larger "
                         "pixel size",
                         cols_f, rows_f, allowance));
  const auto cols = uint32_t(cols_f), rows = uint32_t(rows_f);
  const double span = std::ceil(2 * r / cell) + 2;
  const double work = std::min(cols_f * rows_f, span * span) * double(points.size());
  unsigned threads = 1;
  if (work / 6 >= 200'000) threads = unsigned(std::min<uint64_t>({parallel::processors(), rows, 16}));
  if (double(threads) * 50'000'000.0 < work)
    return E(fmt::format(
        "{} × {} cells from {} points is too much work, more than the {} cell visits this computer takes on {} "
        "thread(s); choose a larger pixel size or a smaller search radius",
        cols, rows, points.size(), uint64_t(threads) * 50'000'000ull, threads));

  // Points in order of y, so each row finds those within reach by bisection.
  std::vector<WeightedPoint> by_y = points;
  std::stable_sort(by_y.begin(), by_y.end(), [](const auto& a, const auto& b) { return a.y < b.y; });
  const double r2 = r * r;
  const double sigma = r / 3;
  const double scale = kernel == Kernel::Quartic ? 3 / (M_PI * r2)
                                                 : 1 / (2 * M_PI * sigma * sigma * kGaussianMassWithin3Sigma);
  const double two_sigma2 = 2 * sigma * sigma;

  std::vector<float> cells(size_t(cols) * rows, 0.0f);
  control::start_progress(rows);
  auto error = parallel::for_each_index(rows, threads, [&](uint64_t row) -> std::optional<std::string> {
    if (control::is_cancelled()) return control::cancelled_error();
    const double y = box.max_y - (double(row) + 0.5) * cell;
    std::vector<double> sums(cols, 0.0);
    auto first = std::lower_bound(by_y.begin(), by_y.end(), y - r, [](const auto& p, double v) { return p.y < v; });
    for (auto it = first; it != by_y.end() && it->y <= y + r; ++it) {
      const double dy = it->y - y;
      const double lo = std::ceil((it->x - r - box.min_x) / cell - 0.5);
      const double hi = std::floor((it->x + r - box.min_x) / cell - 0.5);
      if (hi < 0 || lo >= double(cols)) continue;
      const auto c0 = uint32_t(std::max(lo, 0.0)), c1 = uint32_t(std::min(hi, double(cols) - 1));
      for (uint32_t c = c0; c <= c1; ++c) {
        const double dx = it->x - (box.min_x + (double(c) + 0.5) * cell);
        const double d2 = dx * dx + dy * dy;
        if (d2 > r2) continue;
        const double k = kernel == Kernel::Quartic ? (1 - d2 / r2) * (1 - d2 / r2) : std::exp(-d2 / two_sigma2);
        sums[c] += it->weight * scale * k;
      }
    }
    float* out = cells.data() + size_t(row) * cols;
    for (uint32_t c = 0; c < cols; ++c) {
      out[c] = float(sums[c]);
      if (!std::isfinite(out[c]))
        return std::string("calculated density values produced non-finite numbers; check weights and radius");
    }
    control::add_done(1);
    return std::nullopt;
  });
  if (error) return E(*error);
  auto raster = data::raster::RasterData::from_cells(name, cols, rows, {std::move(cells)},
                                                     {box.min_x, box.max_y, cell, -cell}, crs, std::nullopt,
                                                     data::raster::ColourModel::grey(), "Float32");
  if (!raster) return E(raster.error().fmt());
  for (auto& b : raster->bands) b.name.clear();
  return std::move(*raster);
}

}  // namespace tolvane::analysis::density
