// ESRI ASCII grids (.asc): a header of keys and values, then ncols x nrows
// numbers, north row first. Read in one pass over the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "data/crs/crs.hpp"
#include "data/error.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::data::ascii_grid {

// crs: from a .prj beside the file; without one the grid must lie in degrees.
// side_nodata: a no-data value from a side file, used only to count changed cells.
std::expected<raster::RasterData, DataError> read(std::string_view text, const std::string& name,
                                                  std::optional<Crs> crs, std::optional<double> side_nodata,
                                                  uint64_t cell_budget = 0);

}  // namespace tolvane::data::ascii_grid
