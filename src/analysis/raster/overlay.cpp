#include "analysis/raster/overlay.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/raster/band_expr.hpp"
#include "analysis/raster/grid.hpp"

namespace tolvane::analysis::rasterops {

namespace dr = data::raster;

std::expected<std::vector<float>, std::string> remap_ranges(const dr::RasterData& r, size_t band,
                                                            const std::vector<ValueRange>& ranges, bool keep) {
  if (band >= r.bands.size()) return std::unexpected(fmt::format("{} has no band {}", r.name, band + 1));
  const auto& cells = r.bands[band].cells;
  auto out = try_alloc_grid(r.width, r.height);
  if (!out) return out;
  for (float v : cells) {
    if (!is_valid(r, v)) {
      out->push_back(kResultNodata);
      continue;
    }
    const double d = v;
    auto hit = std::find_if(ranges.begin(), ranges.end(), [&](const ValueRange& x) { return x.lo <= d && d < x.hi; });
    if (hit != ranges.end())
      out->push_back(static_cast<float>(hit->value));
    else
      out->push_back(keep ? v : kResultNodata);
  }
  return out;
}

std::expected<std::vector<float>, std::string> weighted_overlay(const std::vector<Criterion>& criteria) {
  if (criteria.empty()) return std::unexpected(std::string("give at least one criterion"));
  const size_t n = criteria.front().scores.size();
  for (const auto& c : criteria)
    if (c.scores.size() != n) return std::unexpected(std::string("criteria must share a grid"));
  double total = 0;
  for (const auto& c : criteria) total += std::max(c.weight, 0.0);
  if (!(total > 0)) return std::unexpected(std::string("the weights must add up to more than zero"));
  auto out = try_alloc_grid(n, 1);
  if (!out) return out;
  for (size_t i = 0; i < n; ++i) {
    double sum = 0;
    bool missing = false;
    for (const auto& c : criteria) {
      const float s = c.scores[i];
      if (s == kResultNodata || !std::isfinite(s)) {
        missing = true;
        break;
      }
      sum += std::max(c.weight, 0.0) * double(s) / total;
    }
    out->push_back(missing ? kResultNodata : static_cast<float>(sum));
  }
  return out;
}

std::expected<std::vector<float>, std::string> band_math(const dr::RasterData& r, std::string_view expression) {
  auto tree = parse_band_expression(expression, r.bands.size());
  if (!tree) return std::unexpected(tree.error());
  auto out = filled_grid(r.width, r.height, kResultNodata);
  if (!out) return out;
  if (r.width == 0) return out;
  const uint64_t work = uint64_t(r.width) * r.height * std::max<uint64_t>(r.bands.size(), 1);
  float* o = out->data();
  const BandExpr& e = **tree;
  auto err = run_rows(r.height, cell_threads(work, r.height), [&](uint64_t row) {
    std::vector<double> values(r.bands.size());
    for (uint32_t col = 0; col < r.width; ++col) {
      const uint64_t i = row * r.width + col;
      bool ok = true;
      for (size_t b = 0; b < r.bands.size() && ok; ++b) {
        const float v = r.bands[b].cells[i];
        ok = is_valid(r, v);
        values[b] = v;
      }
      if (!ok) continue;
      // A finite result beyond the float range is no value either.
      const float x = static_cast<float>(eval_expression(e, values));
      if (std::isfinite(x)) o[i] = x;
    }
  });
  if (err) return std::unexpected(*err);
  return out;
}

}  // namespace tolvane::analysis::rasterops
