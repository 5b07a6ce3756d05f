// PNG and JPEG pictures as unreferenced rasters, read row by row and reduced
// by a power of two while decoding when the full picture would not fit the
// cell budget (each kept cell is the top-left pixel of its block).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "data/error.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::data::picture {

// The format is told from the content. Errors begin with the name.
std::expected<raster::RasterData, DataError> read_picture(std::span<const uint8_t> bytes, const std::string& name,
                                                          uint64_t cell_budget = 0);

}  // namespace tolvane::data::picture
