#include "analysis/raster/grid.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>

#include <fmt/format.h>

#include "analysis/control.hpp"
#include "analysis/parallel.hpp"
#include "data/raster/cells.hpp"

namespace tolvane::analysis::rasterops {

namespace dr = data::raster;

std::expected<std::vector<float>, std::string> try_alloc_grid(uint64_t width, uint64_t height) {
  uint64_t n = 0;
  if (__builtin_mul_overflow(width, height, &n)) return std::unexpected(dr::not_enough_memory(width, height).fmt());
  auto v = dr::alloc_cells(n, width, height);
  if (!v) return std::unexpected(v.error().fmt());
  return std::move(*v);
}

std::expected<std::vector<float>, std::string> filled_grid(uint64_t width, uint64_t height, float value) {
  auto v = dr::alloc_cells_filled(width, height, value);
  if (!v) return std::unexpected(v.error().fmt());
  return std::move(*v);
}

std::expected<std::vector<double>, std::string> filled_f64_grid(uint64_t width, uint64_t height, double value) {
  uint64_t n = 0;
  if (__builtin_mul_overflow(width, height, &n) || n > std::vector<double>().max_size())
    return std::unexpected(dr::not_enough_memory(width, height).fmt());
  std::vector<double> out;
  try {
    out.assign(size_t(n), value);
  } catch (const std::bad_alloc&) {
    return std::unexpected(dr::not_enough_memory(width, height).fmt());
  }
  return out;
}

std::expected<dr::RasterData, data::DataError> build_raster(std::string name, uint32_t width, uint32_t height,
                                                            std::vector<std::vector<float>> bands,
                                                            dr::GeoTransform transform, data::Crs crs,
                                                            std::optional<double> nodata, std::string data_type) {
  return dr::RasterData::from_cells(std::move(name), width, height, std::move(bands), transform, crs, nodata,
                                    dr::ColourModel::grey(), std::move(data_type));
}

std::expected<dr::RasterData, std::string> result_raster(const dr::RasterData& grid, std::string name,
                                                         std::vector<std::vector<float>> bands) {
  if (!grid.georeferenced)
    return std::unexpected(
        fmt::format("{} has no coordinates: georeference it first (raster.georeference)", grid.name));
  auto r = build_raster(std::move(name), grid.width, grid.height, std::move(bands),
                        {grid.origin_x, grid.origin_y, grid.cell_width, grid.cell_height}, grid.crs,
                        double(kResultNodata), "Float32");
  if (!r) return std::unexpected(r.error().fmt());
  return std::move(*r);
}

bool is_valid(const dr::RasterData& r, float v) {
  return std::isfinite(v) && !(r.nodata && v == static_cast<float>(*r.nodata));
}

std::optional<float> valid_at(const dr::RasterData& r, std::span<const float> band, int64_t col, int64_t row) {
  if (r.width == 0 || r.height == 0) return std::nullopt;
  col = std::clamp<int64_t>(col, 0, int64_t(r.width) - 1);
  row = std::clamp<int64_t>(row, 0, int64_t(r.height) - 1);
  const uint64_t i = uint64_t(row) * r.width + uint64_t(col);
  if (i >= band.size()) return std::nullopt;
  const float v = band[i];
  if (!is_valid(r, v)) return std::nullopt;
  return v;
}

bool same_grid(const dr::RasterData& a, const dr::RasterData& b) {
  return a.width == b.width && a.height == b.height && a.origin_x == b.origin_x && a.origin_y == b.origin_y &&
         a.cell_width == b.cell_width && a.cell_height == b.cell_height && a.crs == b.crs;
}

namespace {

std::string no_coordinates(const dr::RasterData& r) {
  return fmt::format("{} has no coordinates: georeference it first (raster.georeference)", r.name);
}

}  // namespace

unsigned worker_count(uint64_t rows, uint64_t work, uint64_t scratch) {
  if (work < 200'000) return 1;
  uint64_t budget = 268'435'456;
  if (auto m = dr::total_memory()) budget = std::min<uint64_t>(std::max<uint64_t>(*m / 16, 268'435'456), 4'294'967'296);
  const uint64_t by_memory = budget / std::max<uint64_t>(scratch, 1) + 1;
  const uint64_t n = std::min<uint64_t>({parallel::processors(), rows, by_memory});
  return unsigned(std::clamp<uint64_t>(n, 1, 16));
}

unsigned cell_threads(uint64_t cells, uint64_t rows) {
  if (cells < 200'000) return 1;
  return unsigned(std::clamp<uint64_t>(std::min<uint64_t>(parallel::processors(), rows), 1, 16));
}

std::optional<std::string> run_rows(uint64_t rows, unsigned threads, const std::function<void(uint64_t)>& body) {
  control::start_progress(rows);
  return parallel::for_each_index(rows, threads, [&](uint64_t row) -> std::optional<std::string> {
    if (control::is_cancelled()) return control::cancelled_error();
    body(row);
    control::add_done(1);
    return std::nullopt;
  });
}

std::expected<std::vector<float>, std::string> band_on_grid(const dr::RasterData& source, size_t band,
                                                            const dr::RasterData& target) {
  if (!source.georeferenced) return std::unexpected(no_coordinates(source));
  if (!target.georeferenced) return std::unexpected(no_coordinates(target));
  if (band >= source.bands.size()) return std::unexpected(fmt::format("{} has no band {}", source.name, band + 1));
  const auto& cells = source.bands[band].cells;
  if (same_grid(source, target)) {
    auto out = try_alloc_grid(target.width, target.height);
    if (!out) return out;
    out->assign(cells.begin(), cells.end());
    return out;
  }
  auto out = filled_grid(target.width, target.height, kResultNodata);
  if (!out) return out;
  const uint64_t n = uint64_t(target.width) * target.height;
  const unsigned threads =
      n < 20'000 ? 1 : unsigned(std::clamp<uint64_t>(std::min<uint64_t>(parallel::processors(), target.height), 1, 16));
  float* o = out->data();
  auto err = run_rows(target.height, threads, [&](uint64_t row) {
    const double y = target.origin_y + (double(row) + 0.5) * target.cell_height;
    for (uint32_t col = 0; col < target.width; ++col) {
      const double x = target.origin_x + (double(col) + 0.5) * target.cell_width;
      auto ll = target.projection.inverse(x, y);
      if (!ll || !std::isfinite(ll->first) || !std::isfinite(ll->second)) continue;
      auto cell = source.cell_at_lon_lat(ll->first, ll->second);
      if (!cell) continue;
      const float v = cells[cell->second * source.width + cell->first];
      if (is_valid(source, v)) o[row * target.width + col] = v;
    }
  });
  if (err) return std::unexpected(*err);
  return out;
}

std::optional<std::pair<double, double>> neighbourhood_3x3(const dr::RasterData& r, std::span<const float> band,
                                                           int64_t col, int64_t row, double z, double dx,
                                                           double dy) {
  std::optional<float> centre_cache;
  bool centre_read = false;
  auto centre = [&]() -> std::optional<double> {
    if (!centre_read) centre_cache = valid_at(r, band, col, row), centre_read = true;
    if (!centre_cache) return std::nullopt;
    return double(*centre_cache) * z;
  };
  double v[9];
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      if (i == 0 && j == 0) continue;
      if (auto c = valid_at(r, band, col + i, row + j)) {
        v[(j + 1) * 3 + (i + 1)] = double(*c) * z;
      } else {
        auto c0 = centre();
        if (!c0) return std::nullopt;
        v[(j + 1) * 3 + (i + 1)] = *c0;
      }
    }
  const double a = v[0], b = v[1], c = v[2], d = v[3], f = v[5], g = v[6], h = v[7], k = v[8];
  auto sign = [](double s) { return std::isnan(s) ? std::nan("") : (s < 0 ? -1.0 : 1.0); };
  const double dzdx = ((c + 2 * f + k) - (a + 2 * d + g)) / (8 * dx) * sign(r.cell_width);
  const double dzdy = ((a + 2 * b + c) - (g + 2 * h + k)) / (8 * dy) * -sign(r.cell_height);
  return std::pair{dzdx, dzdy};
}

std::optional<float> below_or_centre(const dr::RasterData& r, std::span<const float> band, int64_t col, int64_t row,
                                     int64_t dx) {
  if (auto v = valid_at(r, band, col + dx, row + 1)) return v;
  return valid_at(r, band, col, row);
}

std::pair<double, double> cell_metres(const dr::RasterData& r) {
  double dx = std::fabs(r.cell_width), dy = std::fabs(r.cell_height);
  if (r.is_geographic()) {
    const double phi = (r.bounds[1] + r.bounds[3]) / 2 * M_PI / 180;
    dx *= 111'320 * std::max(std::fabs(std::cos(phi)), 0.01);
    dy *= 110'574;
  }
  return {dx, dy};
}

uint64_t max_target_cells() {
  auto m = dr::total_memory();
  if (!m) return 64'000'000;
  return std::min<uint64_t>(std::max<uint64_t>(*m / 64, 64'000'000), 512'000'000);
}

}  // namespace tolvane::analysis::rasterops
