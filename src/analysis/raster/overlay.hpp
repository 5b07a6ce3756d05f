// Scoring cells by value ranges and combining score grids by weights: the
// remap and threshold raster functions and the suitability model.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "data/raster/raster_data.hpp"

namespace tolvane::analysis::rasterops {

// A cell value v falls in a range when lo <= v < hi.
struct ValueRange {
  double lo = 0, hi = 0, value = 0;
};

// The first range holding each valid cell gives its value; unmatched cells
// keep their value with `keep`, else become kResultNodata.
std::expected<std::vector<float>, std::string> remap_ranges(const data::raster::RasterData& r, size_t band,
                                                            const std::vector<ValueRange>& ranges, bool keep);

struct Criterion {
  std::vector<float> scores;
  double weight = 1;
};

// The weighted mean of the scores (negative weights count as 0); a cell
// missing in any criterion is missing in the result.
std::expected<std::vector<float>, std::string> weighted_overlay(const std::vector<Criterion>& criteria);

// The expression over the raster's bands, cell by cell; a cell where any band
// holds no value, or whose result is not finite, is kResultNodata.
std::expected<std::vector<float>, std::string> band_math(const data::raster::RasterData& r,
                                                         std::string_view expression);

}  // namespace tolvane::analysis::rasterops
