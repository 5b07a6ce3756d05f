// Inverse-distance-weighted surfaces from points in longitude/latitude.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "data/raster/raster_data.hpp"
#include "geom/extent.hpp"

namespace tolvane::analysis::rasterops {

struct ValuePoint {
  double x = 0, y = 0, value = 0;
};

// One Float32 band over the box; cells without a usable result hold the nodata
// value. With 0 < neighbours < the point count only that many nearest points
// weigh on a cell.
std::expected<data::raster::RasterData, std::string> idw_interpolate(const std::vector<ValuePoint>& points,
                                                                    const geom::Extent& box, double cell, double power,
                                                                    const std::string& name, uint64_t neighbours = 0);

}  // namespace tolvane::analysis::rasterops
