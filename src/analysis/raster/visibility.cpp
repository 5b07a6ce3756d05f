#include "analysis/raster/visibility.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "analysis/raster/grid.hpp"

namespace tolvane::analysis::rasterops {

namespace dr = data::raster;

namespace {

uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

double haversine(double lon1, double lat1, double lon2, double lat2) {
  constexpr double kRad = M_PI / 180;
  const double dlat = (lat2 - lat1) * kRad, dlon = (lon2 - lon1) * kRad;
  const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  return 12'742'017.6 * std::asin(std::min(1.0, std::sqrt(a)));
}

}  // namespace

std::expected<std::vector<float>, std::string> viewshed(const dr::RasterData& r, size_t band, double lon, double lat,
                                                        double observer_height, double radius) {
  auto cell = r.cell_at_lon_lat(lon, lat);
  if (!cell) return std::unexpected(std::string("the observer is outside the raster"));
  const int64_t oc = int64_t(cell->first), orow = int64_t(cell->second);
  if (band >= r.bands.size() || oc >= int64_t(r.width) || orow >= int64_t(r.height))
    return std::unexpected(std::string("the observer stands on no-data"));
  const auto& z = r.bands[band].cells;
  const float own = z[uint64_t(orow) * r.width + uint64_t(oc)];
  if (!is_valid(r, own)) return std::unexpected(std::string("the observer stands on no-data"));
  const double H = double(own) + observer_height;
  const auto [dx, dy] = cell_metres(r);
  if (!(dx > 0) || !(dy > 0) || !std::isfinite(radius) || !(radius > 0))
    return std::unexpected(std::string("the raster's cells or the radius have no size"));
  const std::string too_many = "the radius covers too many cells; use a smaller radius";
  if (radius / dx > 100'000 || radius / dy > 100'000) return std::unexpected(too_many);
  const auto rx = uint64_t(std::ceil(radius / dx)), ry = uint64_t(std::ceil(radius / dy));
  const uint64_t window = sat_mul(2 * rx + 1, 2 * ry + 1);
  if (window > 25'000'000) return std::unexpected(too_many);
  const uint64_t steps = sat_mul(window, std::max(rx, ry) / 2 + 1);
  const int64_t first_row = std::max<int64_t>(orow - int64_t(ry), 0);
  const int64_t last_row = std::min<int64_t>(int64_t(r.height) - 1, orow + int64_t(ry));
  const uint64_t rows = uint64_t(last_row - first_row + 1);
  const unsigned threads = worker_count(rows, steps, 0);
  const uint64_t budget = uint64_t(threads) * 400'000'000;
  if (steps > budget)
    return std::unexpected(fmt::format(
        "the radius takes {} ray steps, more than the {} this computer takes on {} thread(s); use a smaller radius",
        steps, budget, threads));
  auto out = filled_grid(r.width, r.height, kResultNodata);
  if (!out) return out;
  float* o = out->data();
  const int64_t first_col = std::max<int64_t>(oc - int64_t(rx), 0);
  const int64_t last_col = std::min<int64_t>(int64_t(r.width) - 1, oc + int64_t(rx));
  auto err = run_rows(rows, threads, [&](uint64_t k) {
    const int64_t t = first_row + int64_t(k);
    for (int64_t i = first_col; i <= last_col; ++i) {
      const double D = std::hypot(double(i - oc) * dx, double(t - orow) * dy);
      if (D > radius) continue;
      const float target = z[uint64_t(t) * r.width + uint64_t(i)];
      if (!is_valid(r, target)) continue;
      float& slot = o[uint64_t(t) * r.width + uint64_t(i)];
      const int64_t N = std::max(std::abs(i - oc), std::abs(t - orow));
      if (D == 0 || N < 2) {
        slot = 1;
        continue;
      }
      const double s = (double(target) - D * D / kCurvatureDivisor - H) / D;
      bool hidden = false;
      for (int64_t j = 1; j < N && !hidden; ++j) {
        const double f = double(j) / double(N);
        const double sc = std::round(double(oc) + f * double(i - oc));
        const double sr = std::round(double(orow) + f * double(t - orow));
        if (sc < 0 || sr < 0 || sc >= r.width || sr >= r.height) continue;
        const float v = z[uint64_t(sr) * r.width + uint64_t(sc)];
        if (!is_valid(r, v)) continue;
        const double Ds = f * D;
        if ((double(v) - Ds * Ds / kCurvatureDivisor - H) / Ds > s) hidden = true;
      }
      slot = hidden ? 0.0f : 1.0f;
    }
  });
  if (err) return std::unexpected(*err);
  return out;
}

std::optional<double> value_at_lon_lat(const dr::RasterData& r, size_t band, double lon, double lat) {
  auto xy = r.projection.forward(lon, lat);
  if (!xy || band >= r.bands.size()) return std::nullopt;
  const auto& z = r.bands[band].cells;
  const double u = (xy->first - r.origin_x) / r.cell_width - 0.5;
  const double v = (xy->second - r.origin_y) / r.cell_height - 0.5;
  if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
  auto at = [&](double c, double rr) -> std::optional<double> {
    if (c < 0 || rr < 0 || c >= r.width || rr >= r.height) return std::nullopt;
    const float x = z[uint64_t(rr) * r.width + uint64_t(c)];
    if (!is_valid(r, x)) return std::nullopt;
    return double(x);
  };
  const double i = std::floor(u), j = std::floor(v), fx = u - i, fy = v - j;
  auto a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
  if (a && b && c && d)
    return (1 - fx) * (1 - fy) * *a + fx * (1 - fy) * *b + (1 - fx) * fy * *c + fx * fy * *d;
  return at(std::round(u), std::round(v));
}

std::vector<ProfileSample> profile_along_line(const dr::RasterData& r, size_t band,
                                              const std::vector<std::pair<double, double>>& vertices,
                                              size_t samples) {
  std::vector<ProfileSample> out;
  if (vertices.empty()) return out;
  std::vector<double> lengths;
  double total = 0;
  for (size_t k = 0; k + 1 < vertices.size(); ++k) {
    lengths.push_back(haversine(vertices[k].first, vertices[k].second, vertices[k + 1].first, vertices[k + 1].second));
    total += lengths.back();
  }
  auto sample = [&](double lon, double lat, double h) {
    out.push_back({lon, lat, h, value_at_lon_lat(r, band, lon, lat), false});
  };
  if (!(total > 0)) {
    sample(vertices[0].first, vertices[0].second, 0);
    return out;
  }
  const size_t n = std::clamp<size_t>(samples, 2, 10'000);
  out.reserve(n);
  for (size_t j = 0; j < n; ++j) {
    const double h = double(j) * total / double(n - 1);
    double before = 0;
    size_t k = 0;
    while (k + 1 < lengths.size() && before + lengths[k] < h) before += lengths[k++];
    const double t = lengths[k] > 0 ? std::clamp((h - before) / lengths[k], 0.0, 1.0) : 0.0;
    if (k + 1 >= vertices.size()) {
      sample(vertices.back().first, vertices.back().second, h);
      continue;
    }
    const auto& p = vertices[k];
    const auto& q = vertices[k + 1];
    sample(p.first + t * (q.first - p.first), p.second + t * (q.second - p.second), h);
  }
  return out;
}

std::optional<SightLine> line_of_sight(const dr::RasterData& r, size_t band, std::pair<double, double> from,
                                       std::pair<double, double> to, double observer_height, double target_height,
                                       size_t samples) {
  SightLine line;
  line.samples = profile_along_line(r, band, {from, to}, samples);
  if (line.samples.empty() || !line.samples.front().value) return std::nullopt;
  const double eye = *line.samples.front().value + observer_height;
  double G = -std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < line.samples.size(); ++k) {
    auto& s = line.samples[k];
    const bool last = k + 1 == line.samples.size();
    if (!s.value) {
      s.seen = false;
    } else if (s.distance == 0) {
      s.seen = true;
    } else {
      const double slope =
          (*s.value + (last ? target_height : 0) - s.distance * s.distance / kCurvatureDivisor - eye) / s.distance;
      s.seen = slope >= G;
      // A raised target shades nothing behind it.
      if (!(last && target_height != 0)) G = std::max(G, slope);
    }
    if (last) line.target_seen = s.seen;
  }
  return line;
}

}  // namespace tolvane::analysis::rasterops
