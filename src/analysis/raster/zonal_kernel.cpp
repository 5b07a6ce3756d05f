#include "analysis/raster/zonal_kernel.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/text.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::analysis::rasterops {

std::expected<size_t, std::string> band_number(double x, size_t bands) {
  if (!std::isfinite(x)) return std::unexpected(std::string("band number must be a finite number"));
  if (x <= 0) return std::unexpected(std::string("band numbers must be positive (1-based)"));
  if (x != std::trunc(x)) return std::unexpected(std::string("band numbers must be integers, not decimals"));
  if (x >= 18446744073709551616.0 || x > double(bands))
    return std::unexpected(
        fmt::format("band index {} is invalid: raster has bands 1 to {}", number_text(x), bands));
  return size_t(x) - 1;
}

std::expected<std::vector<size_t>, std::string> parse_band_list(std::string_view text, size_t bands) {
  if (bands == 0) return std::unexpected(std::string("raster has no bands"));
  text = trim(text);
  std::vector<size_t> out;
  auto add = [&](size_t b) {
    if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
  };
  if (text.empty()) return std::vector<size_t>{0};
  if (ascii_iequal(text, "all")) {
    for (size_t b = 0; b < bands; ++b) out.push_back(b);
    return out;
  }
  auto entries = list_entries(text, "band selection cannot be empty brackets",
                              "band selection contains an empty band entry");
  if (!entries) return std::unexpected(entries.error());
  for (std::string_view piece : *entries) {
    size_t at = 0;
    while (at < piece.size()) {
      size_t stop = piece.find_first_of(" \t\r\n", at);
      auto token = piece.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at);
      at = stop == std::string_view::npos ? piece.size() : stop + 1;
      if (token.empty()) continue;
      if (ascii_iequal(token, "all")) {
        for (size_t b = 0; b < bands; ++b) add(b);
        continue;
      }
      double x = 0;
      auto t = token.front() == '+' ? token.substr(1) : token;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
      if (t.empty() || ec != std::errc() || ptr != t.data() + t.size())
        return std::unexpected(fmt::format("invalid band number '{}'", token));
      auto b = band_number(x, bands);
      if (!b) return std::unexpected(b.error());
      add(*b);
    }
  }
  if (out.empty()) return std::unexpected(std::string("no valid band numbers found in input"));
  return out;
}

std::expected<void, std::string> check_polygons(const std::vector<data::Polygon>& polygons) {
  for (size_t i = 0; i < polygons.size(); ++i) {
    if (polygons[i].empty()) return std::unexpected(std::string("polygon has no rings"));
    for (size_t k = 0; k < polygons[i].size(); ++k) {
      const auto& ring = polygons[i][k];
      std::string reason;
      for (const auto& p : ring)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) reason = "non-finite coordinate";
      if (reason.empty() && ring.size() < 3) reason = "fewer than 3 vertices";
      if (reason.empty()) continue;
      auto why = fmt::format("part {}: {}", i, reason);
      return std::unexpected(k == 0 ? fmt::format("exterior ring is invalid: {}", why)
                                    : fmt::format("hole {} is invalid: {}", k, why));
    }
  }
  return {};
}

std::expected<std::vector<ZonalSummary>, std::string> zonal_band_stats(const data::raster::RasterData& raster,
                                                                      const std::vector<size_t>& bands,
                                                                      const std::vector<data::Polygon>& polygons,
                                                                      std::vector<size_t>& left_out) {
  if (!raster.georeferenced)
    return std::unexpected(fmt::format("{} has no coordinates: georeference it first (raster.georeference)", raster.name));
  for (size_t b : bands)
    if (b >= raster.bands.size())
      return std::unexpected(
          fmt::format("band index {} is out of range: {} has {} bands", b + 1, raster.name, raster.bands.size()));
  std::vector<ZonalSummary> out(bands.size());
  // Each part in fractional cell positions.
  std::vector<std::vector<std::vector<data::Point>>> parts;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (size_t i = 0; i < polygons.size(); ++i) {
    std::vector<std::vector<data::Point>> rings;
    bool ok = true;
    for (const auto& ring : polygons[i]) {
      if (ring.size() < 3) ok = false;
      std::vector<data::Point> cells;
      for (const auto& p : ring) {
        auto xy = raster.projection.forward(p.x, p.y);
        if (!xy || !std::isfinite(xy->first) || !std::isfinite(xy->second)) {
          ok = false;
          break;
        }
        cells.push_back(
            data::Point{(xy->first - raster.origin_x) / raster.cell_width, (xy->second - raster.origin_y) / raster.cell_height});
      }
      if (!ok) break;
      rings.push_back(std::move(cells));
    }
    if (!ok || rings.empty()) {
      left_out.push_back(i);
      continue;
    }
    for (const auto& r : rings)
      for (const auto& c : r) x0 = std::min(x0, c.x), y0 = std::min(y0, c.y), x1 = std::max(x1, c.x), y1 = std::max(y1, c.y);
    parts.push_back(std::move(rings));
  }
  if (parts.empty()) return out;
  const auto col0 = int64_t(std::max(0.0, std::floor(x0))), row0 = int64_t(std::max(0.0, std::floor(y0)));
  const auto col1 = int64_t(std::min(double(raster.width), std::ceil(x1)));
  const auto row1 = int64_t(std::min(double(raster.height), std::ceil(y1)));
  if (col0 >= col1 || row0 >= row1) return out;
  const auto w = size_t(col1 - col0);
  std::vector<uint8_t> mask(w * size_t(row1 - row0), 0);
  std::vector<double> xs;
  for (const auto& rings : parts)
    for (int64_t row = row0; row < row1; ++row) {
      const double y = double(row) + 0.5;
      xs.clear();
      for (const auto& ring : rings)
        for (size_t k = 0; k < ring.size(); ++k) {
          const auto &a = ring[k], &b = ring[(k + 1) % ring.size()];
          if ((y >= a.y) != (y >= b.y)) xs.push_back(a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y));
        }
      std::sort(xs.begin(), xs.end());
      for (size_t k = 0; k + 1 < xs.size(); k += 2) {
        auto from = int64_t(std::max(double(col0), std::ceil(xs[k] - 0.5)));
        auto to = int64_t(std::min(double(col1), std::ceil(xs[k + 1] - 0.5)));
        for (int64_t c = from; c < to; ++c) mask[size_t(row - row0) * w + size_t(c - col0)] = 1;
      }
    }
  const bool has_nodata = raster.nodata.has_value();
  const float nodata = has_nodata ? float(*raster.nodata) : 0.0f;
  for (size_t bi = 0; bi < bands.size(); ++bi) {
    const auto& cells = raster.bands[bands[bi]].cells;
    uint64_t n = 0;
    double sum = 0, mean = 0, m2 = 0, lo = INFINITY, hi = -INFINITY;
    for (int64_t row = row0; row < row1; ++row)
      for (int64_t c = col0; c < col1; ++c) {
        if (!mask[size_t(row - row0) * w + size_t(c - col0)]) continue;
        size_t at = size_t(row) * raster.width + size_t(c);
        if (at >= cells.size()) continue;
        float v = cells[at];
        if (!std::isfinite(v) || (has_nodata && v == nodata)) continue;
        ++n;
        double d = v;
        sum += d;
        double delta = d - mean;
        mean += delta / double(n);
        m2 += delta * (d - mean);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
      }
    auto& s = out[bi];
    s.count = n;
    if (n) {
      s.sum = sum;
      s.mean = mean;
      s.min = lo;
      s.max = hi;
      s.std_dev = std::sqrt(std::max(m2 / double(n), 0.0));
    }
  }
  return out;
}

}  // namespace tolvane::analysis::rasterops
