// Opening a raster file by its kind: GeoTIFF (and the kept-parts copy of
// one), PNG and JPEG pictures, ESRI ASCII grids; side files applied.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/error.hpp"
#include "data/formats/tiff/byte_source.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::data::raster {

struct NameAndExtension {
  std::string name;       // the file stem, "raster" when not UTF-8
  std::string extension;  // lower case, empty when none
};
NameAndExtension name_and_extension(std::string_view path);

bool is_raster_path(std::string_view path);
bool is_jpeg2000_path(std::string_view path);

// The .prj beside the path as a coordinate system; none when missing or unknown.
std::optional<Crs> crs_from_prj(const std::string& path);

// A file held in memory; the path gives the name and the kind only.
std::expected<RasterData, DataError> open_path(const std::string& path, std::span<const uint8_t> bytes);
// A file on disk, with its .aux.xml (and, for ASCII grids, .prj) side files.
std::expected<RasterData, DataError> open_with_sidecars(const std::string& path);

// The layer-source entry: a variable (subdataset) or coordinate-system text only
// matters to formats converted by the GDAL programs; the rest open with their
// side files. (open_with_sidecars converts those formats too, with neither.)
std::expected<RasterData, DataError> open_source(const std::string& path, const std::optional<std::string>& variable,
                                                 const std::optional<std::string>& crs_text);

// The kept-parts copy of a GeoTIFF: ranges of the file by offset.
std::expected<tiff::ChunkMap, DataError> read_parts_container(std::span<const uint8_t> bytes);

}  // namespace tolvane::data::raster
