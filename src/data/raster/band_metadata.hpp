// Band descriptions and class names as the GDAL metadata text the writers
// put in a GeoTIFF's GDAL_METADATA tag.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "data/raster/raster_data.hpp"

namespace tolvane::data::raster {

// The band's name unless blank or its default "Band n".
std::optional<std::string> band_description(const RasterData& raster, size_t index);

// Descriptions of the written bands and class names of the first; none when empty.
std::optional<std::string> band_metadata_text(const RasterData& raster, const std::vector<size_t>& indices);

std::optional<std::string> gdal_metadata_build(const std::vector<std::optional<std::string>>& descriptions,
                                               const std::vector<std::string>& class_names);

}  // namespace tolvane::data::raster
