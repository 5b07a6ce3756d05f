// Bands on a rotated or sheared grid resampled (nearest cell) onto a north-up
// grid of square cells, coarsened until it fits the cell budget.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "data/error.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::data::raster {

struct NorthUp {
  std::vector<std::vector<float>> bands;
  uint32_t width = 0, height = 0;
  GeoTransform transform;
};

// affine: x0, a, b, y0, d, e with x = x0 + c·a + r·b, y = y0 + c·d + r·e.
std::expected<NorthUp, DataError> resample_north_up(std::vector<std::vector<float>> bands, uint32_t width,
                                                    uint32_t height, std::array<double, 6> affine,
                                                    uint64_t budget);

// A grid stored south-up or east to west, turned into the north-up, west to
// east order the GeoTIFF writers keep: the same cells in the same places.
void make_north_up(RasterData& raster);

}  // namespace tolvane::data::raster
