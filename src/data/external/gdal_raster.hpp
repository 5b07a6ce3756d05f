// Raster formats this program doesn't decode itself (ERDAS Imagine, ENVI,
// SRTM height files, NetCDF, HDF, JPEG 2000 and the like), converted by the
// user's GDAL programs into a cloud-optimised GeoTIFF that the GeoTIFF reader
// opens. Conversions are cached beside the vector ones and reused while the
// source is unchanged. Outside input never becomes an option: paths are
// absolute, subdataset names must point into the file and coordinate-system
// texts are checked.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.hpp"

namespace tolvane::data::gdal {

struct GdalRaster {
  std::filesystem::path path;  // the converted GeoTIFF
  std::optional<std::string> subdataset;
  std::vector<std::string> others;
  bool assumed_lon_lat = false;
};

inline constexpr std::string_view kRasterNeedsGdal =
    "this raster format needs GDAL: install it (gdal_translate and gdalinfo on the PATH, or TOLVANE_GDAL_BIN naming "
    "their folder) and add the file again";

bool is_gdal_raster_path(std::string_view path);
// True when the text may be handed to the GDAL programs as a coordinate system.
bool acceptable_crs_text(std::string_view text);

std::expected<GdalRaster, DataError> convert_raster_cached(const std::filesystem::path& source,
                                                           const std::optional<std::string>& subdataset,
                                                           const std::optional<std::string>& crs_text);
std::expected<GdalRaster, DataError> open_raster(const std::filesystem::path& cache, const std::filesystem::path& source,
                                                 const std::optional<std::string>& subdataset,
                                                 const std::optional<std::string>& crs_text,
                                                 std::optional<uint64_t> workspace_bytes);

}  // namespace tolvane::data::gdal
