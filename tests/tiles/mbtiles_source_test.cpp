// MBTiles archives made by GDAL served through the tile cache, from disk and
// from an upload held in memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tiles/cache/tile_cache.hpp"
#include "tiles/mbtiles/source.hpp"

namespace tolvane::tiles::mbtiles {
namespace {

bool have_gdal() { return std::system("gdal_translate --version > /dev/null 2>&1") == 0; }

TileState settle(const std::string& address) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  TileState s = TileCache::request(address, TileKind::Picture);
  while (std::holds_alternative<TilePending>(s) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s = TileCache::request(address, TileKind::Picture);
  }
  return s;
}

void expect_colour_tile(const TileState& s, const std::string& what) {
  ASSERT_TRUE(std::holds_alternative<TileReady>(s)) << what;
  const auto& p = std::get<Picture>(*std::get<TileReady>(s).payload);
  EXPECT_EQ(p.width, 256u);
  EXPECT_EQ(p.height, 256u);
  EXPECT_EQ((std::vector<uint8_t>(p.pixels.begin(), p.pixels.begin() + 4)), (std::vector<uint8_t>{30, 120, 200, 255}))
      << what;
}

TEST(MbtilesSource, GdalArchivesFromDiskAndUploads) {
  if (!have_gdal()) GTEST_SKIP() << "GDAL programs not installed";
  auto dir = std::filesystem::temp_directory_path() / ("tolvane-mbtiles-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto tif = dir / "blue.tif", mb = dir / "Blue Zürich.mbtiles";
  // 512 × 512 cells of one colour over (0..45°E, 0..~41°N) in Web Mercator: four zoom-4 tiles.
  std::string make = "gdal_create -q -of GTiff -outsize 512 512 -bands 3 -ot Byte -burn 30 -burn 120 -burn 200 "
                     "-a_srs EPSG:3857 -a_ullr 0 5009377.085697312 5009377.085697312 0 '" + tif.string() +
                     "' && gdal_translate -q -of MBTiles -co TILE_FORMAT=PNG '" + tif.string() + "' '" + mb.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);

  auto info = open_source(mb.string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)->min_zoom, 4);
  EXPECT_EQ((*info)->max_zoom, 4);
  EXPECT_EQ((*info)->format, data::mbtiles::TileFormat::Png);

  // GDAL stores rows from the south (TMS 9 and 8); the address counts from the north.
  expect_colour_tile(settle("mbtiles:4/8/6@" + mb.string()), "disk 4/8/6");
  expect_colour_tile(settle("mbtiles:4/9/7@file://" + mb.string()), "disk 4/9/7");
  auto missing = settle("mbtiles:4/0/0@" + mb.string());
  ASSERT_TRUE(std::holds_alternative<TileReady>(missing));
  EXPECT_TRUE(std::holds_alternative<Empty>(*std::get<TileReady>(missing).payload));

  std::ifstream in(mb, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto address = add_upload("blue\x01.mbtiles", bytes);
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address, "upload:blue.mbtiles");
  expect_colour_tile(settle("mbtiles:4/8/6@" + *address), "upload 4/8/6");
  auto gone = settle("mbtiles:4/8/6@upload:other.mbtiles");
  ASSERT_TRUE(std::holds_alternative<TileFailed>(gone));
  EXPECT_EQ(std::get<TileFailed>(gone).message, "upload:other.mbtiles: no such upload");
  EXPECT_EQ(open_source("upload:other.mbtiles").error(), "other.mbtiles: add the MBTiles file again (uploads aren't kept)");
  // At most 16 uploads: a 17th drops the oldest; a new upload of a name replaces it and moves it last.
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(add_upload("u" + std::to_string(i) + ".mbtiles", bytes));
  EXPECT_EQ(find_upload("upload:blue.mbtiles"), nullptr);
  EXPECT_EQ(find_upload("upload:u0.mbtiles"), nullptr);
  EXPECT_NE(find_upload("upload:u1.mbtiles"), nullptr);
  ASSERT_TRUE(add_upload("u1.mbtiles", bytes));
  ASSERT_TRUE(add_upload("u17.mbtiles", bytes));
  EXPECT_NE(find_upload("upload:u1.mbtiles"), nullptr);
  EXPECT_EQ(find_upload("upload:u2.mbtiles"), nullptr);
  auto bad = add_upload("x", std::vector<uint8_t>(100, 7));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("x: ")) << bad.error();

  // A broken archive fails once and is not reopened for a minute.
  auto broken = dir / "broken.mbtiles";
  std::ofstream(broken) << "not a database at all, just text";
  auto first = open_source(broken.string());
  ASSERT_FALSE(first);
  std::filesystem::copy_file(mb, broken, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(open_source(broken.string()).error(), first.error());
  std::filesystem::remove_all(dir);
}

TEST(MbtilesSource, AddressesAndUploadsList) {
  struct Case {
    std::string address, message;
  } cases[] = {
      {"upload:", "an uploaded MBTiles file needs a name"},
      {"upload:" + std::string(513, 'n'), "an uploaded MBTiles file needs a name"},
      {"\\\\server\\share\\a.mbtiles", "'\\\\server\\share\\a.mbtiles': an MBTiles file is given by its full path on this computer"},
      {"relative/a.mbtiles", "'relative/a.mbtiles': an MBTiles file is given by its full path on this computer"},
      {"file://C:/a.mbtiles", "'C:/a.mbtiles': an MBTiles file is given by its full path on this computer"},
      {"/data/a.pmtiles", "'/data/a.pmtiles' isn't an .mbtiles file"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_path(c.address).error(), c.message) << c.address;
  EXPECT_TRUE(check_path("upload:" + std::string(512, 'n')));
  EXPECT_TRUE(check_path("D:\\Tiles\\World.MBTILES"));
  EXPECT_TRUE(check_path("file:///C:/tiles/world.mbtiles"));
  for (auto bad : {"mbtiles:31/0/0@/a.mbtiles", "mbtiles:3/0/0/1@/a.mbtiles", "mbtiles:3/0/0@", "mbtiles:-3/0/0@/a.mbtiles"})
    EXPECT_FALSE(parse_tile_address(bad)) << bad;
  auto t = parse_tile_address("mbtiles:+3/4/5@/a@b.mbtiles");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/a@b.mbtiles");
  EXPECT_EQ(t->z, 3);
}

}  // namespace
}  // namespace tolvane::tiles::mbtiles
