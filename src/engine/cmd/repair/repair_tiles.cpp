// map.repairTiles: a web tile layer drawn from a local PMTiles or MBTiles
// archive pointed at the file the archive moved to, after checking that the
// new archive opens and holds the kind of tiles the layer's style draws.
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/repair/repair.hpp"
#include "engine/cmd/web/specs.hpp"
#include "engine/session.hpp"
#include "map/tile_layer.hpp"
#include "tiles/cache/tile_cache.hpp"
#include "tiles/mbtiles/source.hpp"
#include "tiles/pmtiles/format.hpp"
#include "tiles/pmtiles/reader.hpp"

namespace tolvane::engine::cmd::repair {

using nlohmann::json;

CommandResult repair_tiles(Session& s, const json& params) {
  auto found = tiles::find_tile_layer(s, params);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string("name, index or id is required"));
  const size_t index = **found;
  if (index >= s.active_map().tiles.size()) return std::unexpected(std::string("the tile layer no longer exists"));
  const map::TileLayer& old = s.active_map().tiles[index];
  const bool archive = old.kind == map::TileKind::Pmtiles || old.kind == map::TileKind::Mbtiles;
  if (!archive || !map::tile_layers::is_local_address(old.url) || old.url.starts_with("upload:"))
    return std::unexpected(
        fmt::format("{}: only a tile archive read from a file (PMTiles or MBTiles) can be repaired", old.name));
  auto path = read_path(params);
  if (!path) return std::unexpected(path.error());

  map::TileLayer repaired = old;
  repaired.url = *path;
  if (auto why = repaired.validate()) return std::unexpected(*why);

  bool vector_tiles = false;
  if (repaired.kind == map::TileKind::Mbtiles) {
    auto info = ::tolvane::tiles::mbtiles::open_source(repaired.url);
    if (!info) return std::unexpected(info.error());
    vector_tiles = (*info)->format == data::mbtiles::TileFormat::Vector;
  } else {
    auto opened = ::tolvane::tiles::pmtiles::open_blocking(repaired.url, std::chrono::seconds(10));
    if (!opened) return std::unexpected(opened.error());
    vector_tiles = (*opened)->tile_type == static_cast<uint8_t>(::tolvane::tiles::pmtiles::TileType::Mvt);
  }
  if (!repaired.style_layers.empty() && !vector_tiles)
    return std::unexpected(fmt::format(
        "{} holds raster tiles; {} draws vector tiles with its own layers or style: choose a vector tile archive",
        *path, repaired.name));

  ::tolvane::tiles::TileCache::forget_address(old.url);
  s.active_map_mut().tiles[index] = std::move(repaired);
  return json{{"index", index}, {"path", *path}};
}

}  // namespace tolvane::engine::cmd::repair
