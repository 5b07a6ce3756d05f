#include "data/raster/resample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "data/raster/cells.hpp"

namespace tolvane::data::raster {

std::expected<NorthUp, DataError> resample_north_up(std::vector<std::vector<float>> bands, uint32_t W, uint32_t H,
                                                    std::array<double, 6> t, uint64_t budget) {
  auto [x0, a, b, y0, d, e] = t;
  double det = a * e - b * d;
  for (double v : t)
    if (!std::isfinite(v)) return std::unexpected(DataError::message("the raster has no usable georeferencing"));
  if (!std::isfinite(det) || std::abs(det) < std::numeric_limits<double>::min())
    return std::unexpected(DataError::message("the raster has no usable georeferencing"));
  double xs[4], ys[4];
  const double cs[4][2] = {{0, 0}, {double(W), 0}, {0, double(H)}, {double(W), double(H)}};
  for (int i = 0; i < 4; ++i) {
    xs[i] = x0 + cs[i][0] * a + cs[i][1] * b;
    ys[i] = y0 + cs[i][0] * d + cs[i][1] * e;
  }
  double min_x = *std::min_element(xs, xs + 4), max_x = *std::max_element(xs, xs + 4);
  double min_y = *std::min_element(ys, ys + 4), max_y = *std::max_element(ys, ys + 4);
  double s = std::sqrt(std::abs(det));
  double n = std::max<double>(1, static_cast<double>(bands.size()));
  double bud = budget == 0 ? 1 : static_cast<double>(budget);
  double w = std::max(1.0, std::ceil((max_x - min_x) / s)), h = std::max(1.0, std::ceil((max_y - min_y) / s));
  for (int i = 0; i < 64 && (w > 4294967295.0 || h > 4294967295.0 || w * h * n > bud); ++i) {
    s *= std::max(std::sqrt(w * h * n / bud), 1.01);
    w = std::max(1.0, std::ceil((max_x - min_x) / s));
    h = std::max(1.0, std::ceil((max_y - min_y) / s));
  }
  if (w > 4294967295.0 || h > 4294967295.0 || w * h * n > bud)
    return std::unexpected(DataError::message(fmt::format("{} \u00d7 {} pixels turned is too large to open", W, H)));
  NorthUp out;
  out.width = static_cast<uint32_t>(w);
  out.height = static_cast<uint32_t>(h);
  for (size_t k = 0; k < bands.size(); ++k) {
    auto cells = alloc_cells_filled(out.width, out.height, std::numeric_limits<float>::quiet_NaN());
    if (!cells) return std::unexpected(cells.error());
    out.bands.push_back(std::move(*cells));
  }
  for (uint32_t r = 0; r < out.height; ++r) {
    double y = max_y - (r + 0.5) * s;
    for (uint32_t c = 0; c < out.width; ++c) {
      double x = min_x + (c + 0.5) * s;
      double dx = x - x0, dy = y - y0;
      double sc = std::floor((e * dx - b * dy) / det), sr = std::floor((a * dy - d * dx) / det);
      if (!(sc >= 0 && sc < W && sr >= 0 && sr < H)) continue;
      size_t src = static_cast<size_t>(sr) * W + static_cast<size_t>(sc);
      size_t dst = size_t{r} * out.width + c;
      for (size_t k = 0; k < bands.size(); ++k) out.bands[k][dst] = bands[k][src];
    }
  }
  out.transform = {min_x, max_y, s, -s};
  return out;
}

void make_north_up(RasterData& r) {
  const size_t w = r.width, h = r.height;
  if (r.cell_height > 0) {
    for (auto& b : r.bands) {
      if (b.cells.size() != w * h) continue;
      for (size_t row = 0; row < h / 2; ++row)
        std::swap_ranges(b.cells.begin() + static_cast<ptrdiff_t>(row * w),
                         b.cells.begin() + static_cast<ptrdiff_t>((row + 1) * w),
                         b.cells.begin() + static_cast<ptrdiff_t>((h - 1 - row) * w));
    }
    r.origin_y += static_cast<double>(h) * r.cell_height;
    r.cell_height = -r.cell_height;
  }
  if (r.cell_width < 0) {
    for (auto& b : r.bands) {
      if (b.cells.size() != w * h) continue;
      for (size_t row = 0; row < h; ++row)
        std::reverse(b.cells.begin() + static_cast<ptrdiff_t>(row * w),
                     b.cells.begin() + static_cast<ptrdiff_t>((row + 1) * w));
    }
    r.origin_x += static_cast<double>(w) * r.cell_width;
    r.cell_width = -r.cell_width;
  }
}

}  // namespace tolvane::data::raster
