#include "analysis/raster/terrain.hpp"

#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "analysis/raster/grid.hpp"

namespace tolvane::analysis::rasterops {

namespace {

namespace dr = data::raster;

constexpr double kDegrees = 57.29577951308232;

using CellFn = std::function<double(double dzdx, double dzdy)>;

std::expected<std::vector<float>, std::string> drive(const dr::RasterData& r, size_t band, double z,
                                                     const CellFn& cell) {
  if (band >= r.bands.size()) return std::unexpected(fmt::format("{} has no band {}", r.name, band + 1));
  const auto [dx, dy] = cell_metres(r);
  auto out = filled_grid(r.width, r.height, kResultNodata);
  if (!out) return out;
  const std::span<const float> v = r.bands[band].cells;
  const uint64_t n = uint64_t(r.width) * r.height;
  float* o = out->data();
  auto err = run_rows(r.height, cell_threads(n, r.height), [&](uint64_t row) {
    for (uint32_t col = 0; col < r.width; ++col) {
      if (!valid_at(r, v, col, int64_t(row))) continue;
      auto g = neighbourhood_3x3(r, v, col, int64_t(row), z, dx, dy);
      if (!g) continue;
      const double value = cell(g->first, g->second);
      if (std::isfinite(value)) o[row * r.width + col] = static_cast<float>(value);
    }
  });
  if (err) return std::unexpected(*err);
  return out;
}

}  // namespace

std::expected<std::vector<float>, std::string> slope(const dr::RasterData& r, size_t band, double z) {
  return drive(r, band, z, [](double gx, double gy) { return std::atan(std::hypot(gx, gy)) * kDegrees; });
}

std::expected<std::vector<float>, std::string> aspect(const dr::RasterData& r, size_t band) {
  return drive(r, band, 1, [](double gx, double gy) {
    if (std::fabs(gx) < 1e-12 && std::fabs(gy) < 1e-12) return -1.0;
    double a = std::fmod(std::atan2(-gx, -gy) * kDegrees, 360.0);
    if (a < 0) a += 360;
    return a;
  });
}

std::expected<std::vector<float>, std::string> hillshade(const dr::RasterData& r, size_t band, double azimuth,
                                                         double altitude, double z) {
  const double A = azimuth * M_PI / 180, Z = (90 - altitude) * M_PI / 180;
  const double cz = std::cos(Z), sz = std::sin(Z);
  return drive(r, band, z, [=](double gx, double gy) {
    const double S = std::atan(std::hypot(gx, gy)), D = std::atan2(-gx, -gy);
    const double h = cz * std::cos(S) + sz * std::sin(S) * std::cos(A - D);
    return std::round(std::max(h, 0.0) * 255);
  });
}

}  // namespace tolvane::analysis::rasterops
