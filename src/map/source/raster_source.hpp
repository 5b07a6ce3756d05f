// Opening a raster layer's pixels from its record: the file the project keeps,
// a path or web address read again, a placement box for a scan; and pointing a
// layer whose file moved at its new place. Failures are texts kept on the layer
// as its load error; the layer itself always stays.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "map/raster_part.hpp"

namespace tolvane::map::layer_source {

inline constexpr std::string_view kRasterNoSource = "the raster has no source";

// Opens or re-opens the layer's raster. A layer that follows the time slider
// through a Zarr variable is left to the Zarr commands.
std::expected<void, std::string> open_raster(RasterLayer& layer);

// A raster without coordinates of its own drawn in the placement box.
std::expected<data::raster::RasterData, data::DataError> apply_placement(
    data::raster::RasterData raster, const std::optional<std::array<double, 4>>& placement);

// The record a layer gets when its raster is read from `path` instead; the
// layer's placement, style and coordinate system are kept, the style fitted to
// the new raster. Refused when the new raster lacks the bands or palette the
// style draws.
std::expected<RasterLayer, std::string> repair_raster(const RasterLayer& layer, const std::string& path,
                                                      const std::optional<std::string>& subdataset);

}  // namespace tolvane::map::layer_source
