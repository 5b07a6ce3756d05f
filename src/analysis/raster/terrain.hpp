// Slope (degrees), aspect (compass degrees, -1 where flat) and hillshade
// (0 … 255) of one band of an elevation raster, from Horn's 3 x 3 gradient on
// cell spacings in metres. Cells without a value hold kResultNodata.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "data/raster/raster_data.hpp"

namespace tolvane::analysis::rasterops {

std::expected<std::vector<float>, std::string> slope(const data::raster::RasterData& r, size_t band, double z);
std::expected<std::vector<float>, std::string> aspect(const data::raster::RasterData& r, size_t band);
std::expected<std::vector<float>, std::string> hillshade(const data::raster::RasterData& r, size_t band,
                                                         double azimuth, double altitude, double z);

}  // namespace tolvane::analysis::rasterops
