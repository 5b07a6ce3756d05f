#include "analysis/raster/classify.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "analysis/parallel.hpp"
#include "analysis/raster/grid.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::analysis::classify {

std::optional<std::vector<double>> pixel_vector(Bands bands, std::optional<double> nodata, uint64_t cell) {
  std::vector<double> out;
  out.reserve(bands.size());
  const bool has_marker = nodata.has_value();
  const float marker = has_marker ? float(*nodata) : 0.0f;
  for (const auto& band : bands) {
    if (cell >= band.size()) return std::nullopt;
    const float v = band[cell];
    if (!std::isfinite(v) || (has_marker && v == marker)) return std::nullopt;
    out.push_back(double(v));
  }
  return out;
}

bool has_pixel_vector(Bands bands, std::optional<double> nodata, uint64_t cell) {
  return pixel_vector(bands, nodata, cell).has_value();
}

std::optional<std::vector<double>> initial_centre(Bands bands, std::optional<double> nodata,
                                                  std::span<const uint64_t> cells, uint64_t k, uint64_t i) {
  const uint64_t n = cells.size();
  if (k == 0) return std::nullopt;
  // 128 bits so that the product never wraps for any list a machine can hold.
  const auto p = uint64_t((unsigned __int128)(2 * (unsigned __int128)i + 1) * n / (2 * (unsigned __int128)k));
  if (p >= n) return std::nullopt;
  return pixel_vector(bands, nodata, cells[p]);
}

}  // namespace tolvane::analysis::classify

namespace tolvane::analysis::rasterops {

namespace {

namespace dr = data::raster;

std::expected<std::vector<std::span<const float>>, std::string> selected_bands(const dr::RasterData& raster,
                                                                               const std::vector<size_t>& bands) {
  std::vector<std::span<const float>> out;
  out.reserve(bands.size());
  for (size_t b : bands) {
    if (b >= raster.bands.size()) return std::unexpected(fmt::format("{} has no band {}", raster.name, b + 1));
    out.emplace_back(raster.bands[b].cells);
  }
  return out;
}

double distance2(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0;
  for (size_t i = 0, n = std::min(a.size(), b.size()); i < n; ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
  return d;
}

// The nearest centre; the lower index on a tie.
size_t nearest(const std::vector<double>& v, const std::vector<std::vector<double>>& centres) {
  size_t best = 0;
  double best_d = std::numeric_limits<double>::infinity();
  for (size_t c = 0; c < centres.size(); ++c) {
    const double d = distance2(v, centres[c]);
    if (c == 0 || d < best_d) {
      best = c;
      best_d = d;
    }
  }
  return best;
}

bool inside_ring(const data::Ring& ring, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const auto& a = ring[i];
    const auto& b = ring[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

}  // namespace

std::expected<std::vector<float>, std::string> classify_kmeans(const dr::RasterData& raster,
                                                               const std::vector<size_t>& band_list,
                                                               uint64_t classes, uint64_t iterations) {
  const uint64_t k = std::clamp<uint64_t>(classes, 2, 50);
  const uint64_t rounds = iterations == 0 ? 1 : std::min<uint64_t>(iterations, 50);
  auto bands = selected_bands(raster, band_list);
  if (!bands) return std::unexpected(bands.error());
  if (bands->empty()) return std::unexpected(std::string("give at least one band"));
  const classify::Bands view(*bands);

  const uint64_t cells = uint64_t(raster.width) * raster.height;
  const uint64_t step = std::max<uint64_t>(cells / 20'000, 1);
  std::vector<uint64_t> samples;
  for (uint64_t c = 0; c < cells; c += step)
    if (classify::has_pixel_vector(view, raster.nodata, c)) samples.push_back(c);
  if (samples.size() < k) return std::unexpected(std::string("too few valid pixels to classify"));

  const auto& first = (*bands)[0];
  std::stable_sort(samples.begin(), samples.end(), [&](uint64_t a, uint64_t b) { return first[a] < first[b]; });
  std::vector<std::vector<double>> vectors;
  vectors.reserve(samples.size());
  for (uint64_t c : samples) vectors.push_back(*classify::pixel_vector(view, raster.nodata, c));

  std::vector<std::vector<double>> centres;
  for (uint64_t i = 0; i < k; ++i) centres.push_back(*classify::initial_centre(view, raster.nodata, samples, k, i));

  const size_t dims = bands->size();
  for (uint64_t round = 0; round < rounds; ++round) {
    std::vector<std::vector<double>> sums(k, std::vector<double>(dims, 0.0));
    std::vector<uint64_t> members(k, 0);
    for (const auto& v : vectors) {
      const size_t c = nearest(v, centres);
      ++members[c];
      for (size_t d = 0; d < dims; ++d) sums[c][d] += v[d];
    }
    for (uint64_t c = 0; c < k; ++c)
      if (members[c] > 0)
        for (size_t d = 0; d < dims; ++d) centres[c][d] = sums[c][d] / double(members[c]);
  }

  std::vector<size_t> order(k);
  for (size_t i = 0; i < k; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return centres[a][0] < centres[b][0]; });
  std::vector<float> class_of(k);
  for (size_t pos = 0; pos < k; ++pos) class_of[order[pos]] = float(pos + 1);

  auto out = filled_grid(raster.width, raster.height, kResultNodata);
  if (!out) return out;
  const uint64_t rows = raster.height;
  uint64_t work = 0;
  if (__builtin_mul_overflow(cells, k * dims / 8 + 1, &work)) work = UINT64_MAX;
  const unsigned threads =
      work < 200'000 ? 1u
                       : unsigned(std::clamp<uint64_t>(std::min<uint64_t>(parallel::processors(), rows), 1, 16));
  float* o = out->data();
  const uint64_t width = raster.width;
  auto err = run_rows(rows, threads, [&](uint64_t row) {
    for (uint64_t col = 0; col < width; ++col) {
      const uint64_t c = row * width + col;
      auto v = classify::pixel_vector(view, raster.nodata, c);
      if (v) o[c] = class_of[nearest(*v, centres)];
    }
  });
  if (err) return std::unexpected(*err);
  return out;
}

std::expected<std::vector<float>, std::string> classify_min_distance(const dr::RasterData& raster,
                                                                     const std::vector<size_t>& band_list,
                                                                     const std::vector<TrainingClass>& classes) {
  auto bands = selected_bands(raster, band_list);
  if (!bands) return std::unexpected(bands.error());
  if (classes.empty()) return std::unexpected(std::string("no training classes"));
  auto out = filled_grid(raster.width, raster.height, kResultNodata);
  if (!out) return out;
  const classify::Bands view(*bands);
  std::vector<std::vector<double>> means;
  for (const auto& c : classes) means.push_back(c.mean);
  for (uint64_t c = 0; c < out->size(); ++c) {
    auto v = classify::pixel_vector(view, raster.nodata, c);
    if (v) (*out)[c] = classes[nearest(*v, means)].value;
  }
  return out;
}

std::optional<std::pair<std::vector<double>, uint64_t>> polygon_band_means(const dr::RasterData& raster,
                                                                           const std::vector<size_t>& band_list,
                                                                           const data::Polygon& polygon) {
  auto bands = selected_bands(raster, band_list);
  if (!bands || polygon.empty() || raster.height == 0) return std::nullopt;
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const auto& ring : polygon)
    for (const auto& p : ring)
      if (std::isfinite(p.x) && std::isfinite(p.y)) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
      }
  const auto& exterior = polygon.front();
  if (exterior.size() < 3) return std::nullopt;
  const classify::Bands view(*bands);
  std::vector<double> sum(bands->size(), 0.0);
  uint64_t count = 0;
  for (uint32_t row = 0; row < raster.height; ++row) {
    const double y = raster.origin_y + (double(row) + 0.5) * raster.cell_height;
    for (uint32_t col = 0; col < raster.width; ++col) {
      const double x = raster.origin_x + (double(col) + 0.5) * raster.cell_width;
      auto ll = raster.projection.inverse(x, y);
      if (!ll || !std::isfinite(ll->first) || !std::isfinite(ll->second)) continue;
      const auto [lon, lat] = *ll;
      if (lon < min_x || lon > max_x || lat < min_y || lat > max_y) continue;
      if (!inside_ring(exterior, lon, lat)) continue;
      bool in_hole = false;
      for (size_t h = 1; h < polygon.size() && !in_hole; ++h)
        in_hole = polygon[h].size() > 2 && inside_ring(polygon[h], lon, lat);
      if (in_hole) continue;
      auto v = classify::pixel_vector(view, raster.nodata, uint64_t(row) * raster.width + col);
      if (!v) continue;
      for (size_t d = 0; d < sum.size(); ++d) sum[d] += (*v)[d];
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  for (double& s : sum) s /= double(count);
  return std::make_pair(std::move(sum), count);
}

}  // namespace tolvane::analysis::rasterops
