// Web Mercator map tiles computed from the pictures of a service that draws
// in another coordinate system: the address carries "#tolvane-warp=" and the
// service's settings; the source pictures are asked for through the tile cache
// and resampled over a 17 x 17 mesh of source positions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tiles/cache/tile_data.hpp"

namespace tolvane::tiles::warp {

// A warp to EPSG:3857 is none: the address before the marker.
std::optional<std::string> drop_identity_marker(std::string_view address);

struct Pending {};
struct Failed {
  std::string message;
};
struct Partial {
  SharedTile picture;  // some sources failed; recomputed at most every 10 s
};
using Result = std::variant<TileData, Partial, Pending, Failed>;  // TileData: a picture or Empty

Result fetch(const std::string& address);

void clear_caches();

}  // namespace tolvane::tiles::warp
