#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "data/formats/mbtiles/mbtiles.hpp"
#include "data/formats/sqlite/file.hpp"
#include "data/formats/sqlite/records.hpp"
#include "gpkg_fixtures.hpp"

namespace tolvane::data::mbtiles {
namespace {

namespace fs = std::filesystem;
using testing::GpkgScratch;

std::vector<uint8_t> bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A PNG-signature tile of n bytes, then pseudo-random filler derived from the address.
const char* kPlain = R"(
CREATE TABLE metadata (name TEXT, value TEXT);
INSERT INTO metadata VALUES ('name', '  Alpen Relief  '), ('MinZoom', ' 3 '), ('maxzoom', '14'),
  ('bounds', '5.9,45.8,10.5,47.8'), ('attribution', '© swisstopo'), ('format', 'png');
CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);
CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 319)
INSERT INTO tiles SELECT 3 + i / 64, i % 8, (i / 8) % 8,
  CAST(X'89504E470D0A1A0A' || randomblob(50 + (i * 37) % 9000) AS BLOB) FROM n;
)";

const char* kDedup = R"(
CREATE TABLE metadata (name TEXT, value TEXT);
CREATE TABLE map (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_id TEXT);
CREATE TABLE images (tile_data BLOB, tile_id TEXT);
CREATE VIEW tiles AS SELECT map.zoom_level AS zoom_level, map.tile_column AS tile_column, map.tile_row AS tile_row,
  images.tile_data AS tile_data FROM map JOIN images ON images.tile_id = map.tile_id;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19)
INSERT INTO images SELECT CAST(X'1A0B0A05' || randomblob(20 + i * 300) AS BLOB), 'img' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 255)
INSERT INTO map SELECT 4, i % 16, i / 16, 'img' || (i % 20) FROM n;
INSERT INTO map VALUES (4, 0, 0, 'nowhere');
)";

// Every tile of the archive on disk, read through SQLite one address at a time.
void expect_same_tiles(const std::string& path, const OpenedBytes& mem) {
  size_t checked = 0;
  for (const auto& [key, data] : mem.tiles) {
    auto [z, x, y] = key;
    auto t = read_tile(path, z, x, y);
    ASSERT_TRUE(t) << t.error();
    ASSERT_TRUE(*t) << int(z) << "/" << x << "/" << y;
    EXPECT_EQ(**t, *data);
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

TEST(Mbtiles, PlainArchiveReadFromDiskAndFromBytesGivesTheSameTiles) {
  GpkgScratch s;
  std::string path = (s.dir / "alpen.mbtiles").string();
  ASSERT_TRUE(s.sql(path, kPlain)) << s.log("sqlite.log");
  auto disk = open_local(path);
  ASSERT_TRUE(disk) << disk.error();
  auto mem = open_bytes(bytes_of(path));
  ASSERT_TRUE(mem) << mem.error();
  EXPECT_EQ(mem->tiles.size(), 320u);
  for (const auto* info : {&*disk, &mem->info}) {
    EXPECT_EQ(info->format, TileFormat::Png);
    EXPECT_EQ(info->min_zoom, 3);
    EXPECT_EQ(info->max_zoom, 14);
    EXPECT_EQ(info->name, "Alpen Relief");
    EXPECT_EQ(info->attribution, "© swisstopo");
    EXPECT_EQ(info->bounds, (std::array<double, 4>{5.9, 45.8, 10.5, 47.8}));
  }
  expect_same_tiles(path, *mem);
  // The count of stored rows agrees with sqlite3.
  EXPECT_EQ(s.sql_out(path, "SELECT count(*), sum(length(tile_data)) > 1000000 FROM tiles;"), "320|1\n");
  // Rows count from the south: tile_row 0 at zoom 3 is y 7.
  EXPECT_TRUE(mem->tiles.count(TileKey{3, 0, 7}));
  auto t = read_tile(path, 3, 0, 7);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ(**t, *mem->tiles.at(TileKey{3, 0, 7}));
  EXPECT_FALSE(*read_tile(path, 3, 0, 8));   // past the grid: no tile, no error
  EXPECT_FALSE(*read_tile(path, 40, 0, 0));  // no such row number
}

TEST(Mbtiles, DeduplicatedArchiveThroughItsMapAndImages) {
  GpkgScratch s;
  std::string path = (s.dir / "dedup.mbtiles").string();
  ASSERT_TRUE(s.sql(path, kDedup)) << s.log("sqlite.log");
  auto disk = open_local(path);
  ASSERT_TRUE(disk) << disk.error();
  auto mem = open_bytes(bytes_of(path));
  ASSERT_TRUE(mem) << mem.error();
  EXPECT_EQ(mem->tiles.size(), 256u);
  EXPECT_EQ(mem->info.format, TileFormat::Vector);
  EXPECT_EQ(disk->format, TileFormat::Vector);
  EXPECT_EQ(mem->info.min_zoom, 4);
  EXPECT_EQ(disk->max_zoom, 4);
  // Tiles of one image share its bytes.
  EXPECT_EQ(mem->tiles.at(TileKey{4, 0, 15}).get(), mem->tiles.at(TileKey{4, 4, 14}).get());
  expect_same_tiles(path, *mem);
}

TEST(Mbtiles, RefusalsAndLimits) {
  GpkgScratch s;
  std::string gpkg = (s.dir / "a.mbtiles").string();
  ASSERT_TRUE(s.sql(gpkg, std::string(testing::kGpkgMeta)));
  EXPECT_EQ(open_bytes(bytes_of(gpkg)).error(), "no tiles table: not an MBTiles file");
  auto local = open_local(gpkg);
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().rfind(gpkg + ": not a readable MBTiles file (", 0), 0u) << local.error();

  std::string big = (s.dir / "big.mbtiles").string();
  ASSERT_TRUE(s.sql(big, "CREATE TABLE tiles (zoom_level, tile_column, tile_row, tile_data);"
                         "INSERT INTO tiles VALUES (0, 0, 0, zeroblob(16777217)), (1, 0, 0, zeroblob(16777216));"));
  auto too = read_tile(big, 0, 0, 0);
  ASSERT_FALSE(too);
  EXPECT_EQ(too.error(), "a tile of 16777217 bytes is too large");
  auto fits = read_tile(big, 1, 0, 1);
  ASSERT_TRUE(fits && *fits);
  EXPECT_EQ((*fits)->size(), 16777216u);
  auto mem = open_bytes(bytes_of(big));
  ASSERT_TRUE(mem) << mem.error();
  EXPECT_EQ(mem->tiles.size(), 1u);  // the oversized tile is passed over
  EXPECT_EQ(mem->info.format, TileFormat::Vector);  // bytes that are no known image

  TileStore store;
  std::string error;
  EXPECT_TRUE(insert_tile(25, 0, 0, std::make_shared<const std::vector<uint8_t>>(), store, error));
  EXPECT_TRUE(insert_tile(3, 8, 0, std::make_shared<const std::vector<uint8_t>>(), store, error));
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(tile_key(nullptr), std::nullopt);
  sqlite::SqlValue five = int64_t{5}, text5 = std::string("5");
  EXPECT_NE(tile_key(&five), tile_key(&text5));
}

TEST(Mbtiles, PoolKeepsFewIdleConnectionsAndClearsThemForGood) {
  GpkgScratch s;
  clear_connections();
  std::vector<std::string> paths;
  for (int i = 0; i < 17; ++i) {
    paths.push_back((s.dir / ("t" + std::to_string(i) + ".mbtiles")).string());
    ASSERT_TRUE(s.sql(paths.back(), "CREATE TABLE tiles (zoom_level, tile_column, tile_row, tile_data);"));
  }
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(open_local(paths[i]));
  EXPECT_EQ(pooled_files(), 16u);
  ASSERT_TRUE(open_local(paths[16]));  // a 17th file empties the pool first
  EXPECT_EQ(pooled_files(), 1u);
  EXPECT_EQ(pooled_connections(), 1u);
  clear_connections();
  EXPECT_EQ(pooled_connections(), 0u);
  EXPECT_TRUE(is_mbtiles_path("/data/Tiles.MBTILES"));
  EXPECT_FALSE(is_mbtiles_path("mbtiles"));
  EXPECT_FALSE(is_mbtiles_path("a.mbtile"));
  EXPECT_EQ(tile_format_from_name(" JPG "), TileFormat::Jpeg);
  EXPECT_EQ(tile_format_from_name("jpg2"), TileFormat::Unknown);
}

}  // namespace
}  // namespace tolvane::data::mbtiles
