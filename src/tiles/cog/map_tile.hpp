// Remote GeoTIFFs drawn as 256 × 256 Web Mercator map tiles for
// "cog:{z}/{x}/{y}@{address}": the tile's pixels are placed in the file
// through a 17 × 17 grid of projected points, a level is chosen by the
// pixel footprint, the tiles it needs are fetched and the values stretched
// into a raw RGBA picture (an empty body when the tile shows nothing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tiles/cache/fetch_queue.hpp"

namespace tolvane::tiles::cog {

struct MapTileAddress {
  uint8_t z = 0;
  uint32_t x = 0, y = 0;
  std::string address;
};
std::optional<MapTileAddress> parse_map_tile_address(std::string_view address);

void render_map_tile(const std::string& tile_address, FetchCompletion completion);

}  // namespace tolvane::tiles::cog
