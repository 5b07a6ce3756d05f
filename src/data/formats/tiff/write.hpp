// Rasters written as GeoTIFF: a plain striped file (bytes for the caller to
// store atomically) and a cloud-optimised one (tiles, overviews, directories
// first, smallest overview's tiles first), in memory or to a path.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "data/error.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::data::tiff {

std::expected<std::vector<uint8_t>, DataError> write_geotiff(const raster::RasterData& raster, size_t band);

// Nothing, or the error the cloud-optimised writer's plan would give.
std::expected<void, DataError> check_exportable(const raster::RasterData& raster, size_t band);
// How many of the raster's bands the cloud-optimised file keeps.
std::expected<size_t, DataError> exported_band_count(const raster::RasterData& raster, size_t band);

std::expected<std::vector<uint8_t>, DataError> write_cog(const raster::RasterData& raster, size_t band);
// Written through a temporary sibling renamed over the target; the target is
// untouched on failure.
std::expected<void, DataError> write_cog_file(const raster::RasterData& raster, size_t band,
                                              const std::filesystem::path& target);

}  // namespace tolvane::data::tiff
