// map.repairTiles: a tile archive that moved is pointed at its new file when
// the file opens and holds the tiles the layer's style draws; anything else is
// refused and the tile layer stays as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "map/map.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

// An MBTiles archive made by sqlite3, with one tile of the given format.
std::string make_mbtiles(const engine::testing::TempDir& dir, const std::string& name, const std::string& format) {
  const std::string path = (dir.path / name).string();
  const std::string sql = dir.file(name + ".sql",
                                   "CREATE TABLE metadata (name TEXT, value TEXT);"
                                   "INSERT INTO metadata VALUES ('name','Brno'),('format','" + format +
                                       "'),('minzoom','0'),('maxzoom','2'),('bounds','16.5,49.1,16.7,49.3');"
                                       "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
                                       "INSERT INTO tiles VALUES (0,0,0,x'00');");
  const std::string cmd = "sqlite3 '" + path + "' < '" + sql + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return path;
}

TEST(RepairTiles, PointsAnArchiveAtItsNewFile) {
  engine::testing::TempDir dir("tolvane-repair-tiles-");
  Session s{Project::create("Untitled")};
  map::TileLayer t;
  t.name = "Brno letecky";
  t.kind = map::TileKind::Mbtiles;
  t.url = (dir.path / "moved-away.mbtiles").string();
  t.style_layers = R"([{"id":"roads","type":"line","source-layer":"roads"}])";
  s.active_map_mut().tiles.push_back(t);
  const std::string raster = make_mbtiles(dir, "letecky.mbtiles", "png");
  const std::string vector = make_mbtiles(dir, "vektor.mbtiles", "pbf");
  auto run = [&](const json& p) {
    auto r = s.run("map.repairTiles", p);
    return r ? r->dump() : r.error();
  };
  EXPECT_EQ(run({{"path", raster}}), "name, index or id is required");
  EXPECT_EQ(run({{"index", 0}}), "path is required");
  EXPECT_EQ(run({{"index", 0}, {"path", "https://example.com/x.mbtiles"}}),
            "https://example.com/x.mbtiles: give a file or folder on this computer (web addresses and databases aren't repaired here)");
  EXPECT_EQ(run({{"index", 0}, {"path", (dir.path / "nothing.mbtiles").string()}}),
            (dir.path / "nothing.mbtiles").string() + ": there's no such file or folder");
  EXPECT_EQ(run({{"name", "brno letecky"}, {"path", raster}}),
            raster + " holds raster tiles; Brno letecky draws vector tiles with its own layers or style: choose a vector tile archive");
  EXPECT_EQ(s.active_map().tiles[0].url, t.url);

  EXPECT_EQ(run({{"index", 0}, {"path", vector}}), json({{"index", 0}, {"path", vector}}).dump());
  EXPECT_EQ(s.active_map().tiles[0].url, vector);
  s.active_map_mut().tiles[0].style_layers.clear();
  EXPECT_EQ(run({{"index", 0}, {"path", raster}}), json({{"index", 0}, {"path", raster}}).dump());
  EXPECT_EQ(s.active_map().tiles[0].style_layers, "");

  s.active_map_mut().tiles[0].url = "upload:letecky.mbtiles";
  EXPECT_EQ(run({{"index", 0}, {"path", raster}}),
            "Brno letecky: only a tile archive read from a file (PMTiles or MBTiles) can be repaired");
}

}  // namespace
