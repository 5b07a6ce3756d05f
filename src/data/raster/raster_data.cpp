#include "data/raster/raster_data.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>

namespace tolvane::data::raster {

namespace {

DataError msg(std::string t) { return DataError::message(std::move(t)); }

int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

namespace {

struct FirstPass {
  uint64_t n = 0;
  double sum = 0, sum_sq = 0, lo = 0, hi = 0;
  bool all_whole = true;
  void add(const FirstPass& o) {
    if (o.n == 0) return;
    if (n == 0) {
      lo = o.lo;
      hi = o.hi;
    } else {
      lo = std::min(lo, o.lo);
      hi = std::max(hi, o.hi);
    }
    n += o.n;
    sum += o.sum;
    sum_sq += o.sum_sq;
    all_whole = all_whole && o.all_whole;
  }
};

// Large bands are summed in fixed blocks on the worker threads; the block
// order is fixed too, so the statistics don't depend on the thread count.
constexpr size_t kStatsBlock = size_t{1} << 18;

}  // namespace

BandStats BandStats::compute(const std::vector<float>& cells, std::optional<float> nodata,
                             const std::optional<SideStatistics>& side) {
  BandStats s;
  const bool has_nd = nodata.has_value();
  const float nd = nodata.value_or(0);
  auto counts = [=](float v) { return std::isfinite(v) && !(has_nd && v == nd); };
  const size_t total = cells.size();
  const float* data = cells.data();
  FirstPass first = tbb::parallel_deterministic_reduce(
      tbb::blocked_range<size_t>(0, total, kStatsBlock), FirstPass{},
      [&](const tbb::blocked_range<size_t>& r, FirstPass acc) {
        FirstPass p;
        for (size_t i = r.begin(); i != r.end(); ++i) {
          float v = data[i];
          if (!counts(v)) continue;
          double d = v;
          if (p.n == 0) {
            p.lo = p.hi = d;
          } else {
            p.lo = std::min(p.lo, d);
            p.hi = std::max(p.hi, d);
          }
          p.sum += d;
          p.sum_sq += d * d;
          if (std::trunc(d) != d) p.all_whole = false;
          ++p.n;
        }
        acc.add(p);
        return acc;
      },
      [](FirstPass a, const FirstPass& b) {
        a.add(b);
        return a;
      },
      tbb::simple_partitioner());
  if (first.n == 0) return s;
  const uint64_t n = first.n;
  const double lo = first.lo, hi = first.hi;
  s.count = n;
  s.min = lo;
  s.max = hi;
  s.mean = first.sum / static_cast<double>(n);
  double variance = first.sum_sq / static_cast<double>(n) - s.mean * s.mean;
  s.std_dev = std::sqrt(std::max(variance, 0.0));
  if (side) {
    if (side->mean) s.mean = *side->mean;
    if (side->std_dev) s.std_dev = *side->std_dev;
    if (!std::isnan(side->min)) s.min = std::min(s.min, side->min);
    if (!std::isnan(side->max)) s.max = std::max(s.max, side->max);
  }
  const double range = s.max - s.min;
  const double scale = range > 0 ? 255.0 / range : 255.0;
  const double base = s.min;
  const bool small_whole = first.all_whole && lo >= 0 && hi <= 65535;
  struct Second {
    std::vector<uint64_t> hist;
    std::vector<uint64_t> bits;
  };
  auto merge = [](Second a, const Second& b) {
    if (a.hist.empty()) return b;
    for (size_t i = 0; i < a.hist.size() && i < b.hist.size(); ++i) a.hist[i] += b.hist[i];
    for (size_t i = 0; i < a.bits.size() && i < b.bits.size(); ++i) a.bits[i] |= b.bits[i];
    return a;
  };
  Second second = tbb::parallel_deterministic_reduce(
      tbb::blocked_range<size_t>(0, total, kStatsBlock), Second{},
      [&](const tbb::blocked_range<size_t>& r, Second acc) {
        Second p{std::vector<uint64_t>(256, 0), std::vector<uint64_t>(small_whole ? 65536 / 64 : 0, 0)};
        for (size_t i = r.begin(); i != r.end(); ++i) {
          float v = data[i];
          if (!counts(v)) continue;
          // (value - min) is not negative here, so floor(x + 0.5) rounds halves away from zero.
          double b = std::floor((static_cast<double>(v) - base) * scale + 0.5);
          size_t bin = b > 0 ? static_cast<size_t>(std::min(b, 255.0)) : 0;
          ++p.hist[bin];
          if (small_whole) {
            auto u = static_cast<uint32_t>(v);
            p.bits[u / 64] |= uint64_t{1} << (u % 64);
          }
        }
        return merge(std::move(acc), p);
      },
      merge, tbb::simple_partitioner());
  s.histogram = std::move(second.hist);
  if (s.histogram.empty()) s.histogram.assign(256, 0);
  if (!first.all_whole) return s;
  if (small_whole) {
    size_t set = 0;
    for (uint64_t w : second.bits) set += static_cast<size_t>(std::popcount(w));
    if (set <= 256) {
      std::vector<int64_t> d;
      for (uint32_t u = 0; u < 65536; ++u)
        if (second.bits[u / 64] >> (u % 64) & 1) d.push_back(u);
      s.distinct = std::move(d);
    }
    return s;
  }
  std::set<int64_t> seen;
  for (float v : cells) {
    if (!counts(v)) continue;
    seen.insert(saturating_i64(v));
    if (seen.size() > 256) return s;
  }
  s.distinct = std::vector<int64_t>(seen.begin(), seen.end());
  return s;
}

GeoTransform unreferenced_placement(uint32_t width, uint32_t height) {
  double m = std::max<double>({static_cast<double>(width), static_cast<double>(height), 1.0});
  return {-static_cast<double>(width) / (2 * m), static_cast<double>(height) / (2 * m), 1 / m, -1 / m};
}

std::expected<RasterData, DataError> RasterData::from_cells(std::string name, uint32_t width, uint32_t height,
                                                            std::vector<std::vector<float>> bands,
                                                            GeoTransform t, Crs crs,
                                                            std::optional<double> nodata, ColourModel colours,
                                                            std::string data_type) {
  uint64_t n = uint64_t{width} * height;
  if (n == 0 || bands.empty()) return std::unexpected(msg("the raster has no pixels"));
  for (const auto& b : bands)
    if (b.size() != n) return std::unexpected(msg("band sizes don't match the raster size"));
  if (!std::isfinite(t.origin_x) || !std::isfinite(t.origin_y) || !std::isfinite(t.cell_width) ||
      !std::isfinite(t.cell_height) || t.cell_width == 0 || t.cell_height == 0)
    return std::unexpected(msg("the raster has no usable georeferencing"));
  auto projection = crs.projection();
  if (!projection) return std::unexpected(msg(projection.error()));
  RasterData r;
  r.name = std::move(name);
  r.colours = std::move(colours);
  r.data_type = std::move(data_type);
  r.crs = crs;
  r.projection = *projection;
  if (nodata && std::isfinite(*nodata)) r.nodata = nodata;
  r.origin_x = t.origin_x;
  r.origin_y = t.origin_y;
  r.cell_width = t.cell_width;
  r.cell_height = t.cell_height;
  r.width = width;
  r.height = height;
  std::optional<float> nd32;
  if (r.nodata) nd32 = static_cast<float>(*r.nodata);
  r.bands.reserve(bands.size());
  for (size_t i = 0; i < bands.size(); ++i) {
    RasterBand b;
    b.stats = BandStats::compute(bands[i], nd32);
    b.cells = std::move(bands[i]);
    b.name = fmt::format("Band {}", i + 1);
    r.bands.push_back(std::move(b));
  }
  r.bounds = r.lon_lat_bounds();
  if (r.bounds[2] < r.bounds[0] || r.bounds[3] < r.bounds[1])
    return std::unexpected(msg("the raster's location couldn't be worked out"));
  return r;
}

bool RasterData::is_geographic() const {
  return projection.kind() == crs::Projection::Kind::Identity ||
         (projection.kind() == crs::Projection::Kind::Proj && projection.geographic());
}

std::array<double, 4> RasterData::lon_lat_bounds() const {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double west = inf, south = inf, east = -inf, north = -inf;
  const double w = width, h = height;
  const bool geo_proj = projection.kind() == crs::Projection::Kind::Proj && projection.geographic();
  auto add = [&](double col, double row) {
    double x = origin_x + col * cell_width;
    double y = origin_y + row * cell_height;
    auto ll = projection.inverse(x, y);
    if (!ll) return;
    auto [lon, lat] = *ll;
    if (!std::isfinite(lon) || !std::isfinite(lat)) return;
    if (geo_proj) {
      // Keep a grid stored in 0..360, or across 180, in one piece.
      lon = lon + 360.0 * std::round((x - lon) / 360.0);
      if (!std::isfinite(lon)) return;
    }
    lat = std::clamp(lat, -90.0, 90.0);
    west = std::min(west, lon);
    east = std::max(east, lon);
    south = std::min(south, lat);
    north = std::max(north, lat);
  };
  for (int i = 0; i <= 32; ++i) {
    double f = i / 32.0;
    add(f * w, 0);
    add(f * w, h);
    add(0, f * h);
    add(w, f * h);
  }
  for (int j = 1; j <= 15; ++j)
    for (int k = 1; k <= 15; ++k) add(j / 16.0 * w, k / 16.0 * h);
  if (east < west || north < south) return {west, south, east, north};
  if (is_geographic() && std::abs(cell_width) * w >= 360) return {-180, south, 180, north};
  if (east > 180 || west < -180) {
    double shift = 360.0 * std::floor((west + 180) / 360);
    west -= shift;
    east -= shift;
    if (east > 180 || west < -180) return {-180, south, 180, north};
  }
  return {west, south, east, north};
}

std::optional<std::pair<uint64_t, uint64_t>> RasterData::cell_at_lon_lat(double lon, double lat) const {
  auto xy = projection.forward(lon, lat);
  if (!xy) return std::nullopt;
  double fc = (xy->first - origin_x) / cell_width;
  double fr = (xy->second - origin_y) / cell_height;
  if ((fc < 0 || fc >= width) && is_geographic()) {
    double period = 360.0 / std::abs(cell_width);
    double m = std::fmod(fc, period);
    if (m < 0) m += std::abs(period);
    if (m < width) fc = m;
  }
  double col = std::floor(fc), row = std::floor(fr);
  if (!(col >= 0 && col < width && row >= 0 && row < height)) return std::nullopt;
  return std::pair{static_cast<uint64_t>(col), static_cast<uint64_t>(row)};
}

std::expected<void, DataError> RasterData::place_in_box(double west, double south, double east, double north) {
  if (georeferenced) return std::unexpected(msg("only a raster with no coordinates can be placed"));
  if (!std::isfinite(west) || !std::isfinite(south) || !std::isfinite(east) || !std::isfinite(north) ||
      !(west < east) || !(south < north))
    return std::unexpected(msg(fmt::format("the box is [{}, {}, {}, {}]", west, south, east, north)));
  auto keep = std::tuple{origin_x, origin_y, cell_width, cell_height};
  origin_x = west;
  origin_y = north;
  cell_width = (east - west) / width;
  cell_height = -(north - south) / height;
  auto b = lon_lat_bounds();
  if (cell_width == 0 || cell_height == 0 || !std::isfinite(cell_width) || !std::isfinite(cell_height) ||
      b[2] < b[0] || b[3] < b[1]) {
    std::tie(origin_x, origin_y, cell_width, cell_height) = keep;
    return std::unexpected(msg("the scan's location couldn't be worked out"));
  }
  bounds = b;
  return {};
}

std::expected<RasterData, DataError> RasterData::to_unreferenced(RasterData r) {
  if (!r.georeferenced) return r;
  r.crs = Crs::wgs84();
  auto p = r.crs.projection();
  if (!p) return std::unexpected(msg(p.error()));
  r.projection = *p;
  GeoTransform t = unreferenced_placement(r.width, r.height);
  r.origin_x = t.origin_x;
  r.origin_y = t.origin_y;
  r.cell_width = t.cell_width;
  r.cell_height = t.cell_height;
  r.georeferenced = false;
  r.bounds = r.lon_lat_bounds();
  if (r.bounds[2] < r.bounds[0] || r.bounds[3] < r.bounds[1])
    return std::unexpected(msg("the picture's location couldn't be worked out"));
  return r;
}

}  // namespace tolvane::data::raster
