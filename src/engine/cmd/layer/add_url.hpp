// Adding data by web address: the address rules layer.addUrl decides by, the
// file name a downloaded file is read under, cloud-optimised GeoTIFFs drawn in
// place as tile layers and windows of them read into raster layers.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::layer {

// The path ends in ".tif" or ".tiff" (any case).
bool is_tif_address(std::string_view address);
// "://", a "/" after the host and a last non-empty segment without a ".".
bool address_names_no_file(std::string_view address);
// The lower-case extension of the address's file name: 1 to 10 letters or digits.
std::optional<std::string> address_extension(std::string_view address);
// The name downloaded bytes are added under; the bytes decide when the address
// names no known kind.
std::expected<std::string, std::string> download_file_name(std::string_view address, std::string_view bytes);

// "{address}: {message}", unless the message already begins with the address.
std::string address_message(std::string_view address, const std::string& message);
// A layer name from an address: the file's stem, without date placeholders.
std::string name_from_address(std::string_view address);
// Moves the view to the layers a command's result names; true when it moved.
bool zoom_to_result_layers(Session& s, const nlohmann::json& result);

// A cloud-optimised GeoTIFF drawn in place as a tile layer of kind "cog".
CommandResult add_remote_source(Session& s, const nlohmann::json& params, const std::string& address);
// A window ("bbox", "cellSize") of a cloud-optimised GeoTIFF read by range into
// a raster layer kept in the project.
CommandResult add_cog_window(Session& s, const nlohmann::json& params, const std::string& address);

}  // namespace tolvane::engine::cmd::layer
