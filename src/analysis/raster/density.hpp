// Kernel density surfaces from weighted points in a projected coordinate
// system with linear units.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/raster/raster_data.hpp"
#include "geom/extent.hpp"

namespace tolvane::analysis::density {

struct WeightedPoint {
  double x = 0, y = 0, weight = 1;
};

enum class Kernel { Quartic, Gaussian };

// Quartic for an empty text, else the kernel named (ASCII case ignored).
std::expected<Kernel, std::string> parse_kernel(std::string_view text);

// width x height zeros, or the text of the allocation failure.
std::expected<std::vector<double>, std::string> zeroed_grid(uint64_t width, uint64_t height);

// Silverman's rule of thumb on the standard and median distances; a
// thirtieth of the box's longer side (or 1000) when the points give none.
double default_bandwidth(const std::vector<WeightedPoint>& points, const geom::Extent& box);

// The given box when it is valid, else the points' box widened by the bandwidth.
std::expected<geom::Extent, std::string> grid_extent(const geom::Extent& points_box, double bandwidth,
                                                     const std::optional<geom::Extent>& given);

// One Float32 band over the box (no nodata value) in the given system.
std::expected<data::raster::RasterData, std::string> kernel_density(const std::vector<WeightedPoint>& points,
                                                                    const geom::Extent& box, double cell,
                                                                    double bandwidth, Kernel kernel,
                                                                    const std::string& name, const data::Crs& crs);

}  // namespace tolvane::analysis::density
