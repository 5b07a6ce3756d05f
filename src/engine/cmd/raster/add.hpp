// Putting rasters on the map: every command that ends with a new raster layer
// goes through add_raster_layer (placement of a picture without coordinates,
// the saved default style, a unique name, the reader's notes, the first
// layer's view); add_data_path picks the adder of a file held in memory by its
// kind.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "map/raster_part.hpp"

namespace tolvane::engine::cmd::raster {

CommandResult add_raster_layer(Session& s, const std::string& name, map::RasterLayer record);
// A computed raster kept in the project as a GeoTIFF named "{name}.tif".
CommandResult add_computed_raster(Session& s, const std::string& name, data::raster::RasterData raster);

// "as": "scan" (only for a TIFF, PNG or JPEG) reads a picture without its
// coordinates; no "as" (or null) reads it as what it is.
std::expected<bool, std::string> parse_as_scan(const nlohmann::json& params, const std::string& file_name);
CommandResult add_data_path(Session& s, const nlohmann::json& params, const std::string& file_name,
                            std::vector<uint8_t> bytes);

}  // namespace tolvane::engine::cmd::raster
