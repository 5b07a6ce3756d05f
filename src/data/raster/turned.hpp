// A picture that a map document places in a longitude/latitude box with a
// rotation (ground overlays), as a north-up RGBA raster: turned about the
// box's centre, nearest pixel, transparent outside the picture.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "data/error.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::data::raster {

std::expected<RasterData, DataError> open_image(std::span<const uint8_t> bytes, const std::string& name, double west,
                                                double south, double east, double north, double rotation_degrees);

}  // namespace tolvane::data::raster
