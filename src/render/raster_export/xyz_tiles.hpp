// A styled raster layer cut into 256-pixel Web Mercator tiles for a zoom
// range and packed into a PMTiles archive in memory: at most 512 tiles and
// 64 MiB of PNG tiles, tiles without a visible pixel left out.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tolvane::map {
struct RasterLayer;
}

namespace tolvane::render::raster_export {

inline constexpr uint64_t kMaxTiles = 512;
inline constexpr uint64_t kMaxTileBytes = 67'108'864;

std::expected<std::vector<uint8_t>, std::string> export_xyz_tiles(const map::RasterLayer& layer, uint8_t min_zoom,
                                                                  uint8_t max_zoom, float opacity);

}  // namespace tolvane::render::raster_export
