// A raster layer cut into Web Mercator PNG tiles and packed as PMTiles: the
// tiles the raster touches (an edge on a tile boundary takes in nothing
// beyond it), their pixels where hand arithmetic puts the cells, tiles with
// nothing visible left out, and the refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "data/raster/raster_data.hpp"
#include "map/raster_part.hpp"
#include "png_decode.hpp"
#include "render/raster_export/xyz_tiles.hpp"
#include "tiles/pmtiles/format.hpp"
#include "tiles/pmtiles/reader.hpp"
#include "tool_check.hpp"

using namespace tolvane;
namespace dr = tolvane::data::raster;

namespace {

// The north edge of tile row 1 at zoom 2 (y = 0.25 of the world).
const double kNorth = 66.51326044311186;

// Longitude 0..90 and latitude 0..66.51°, 0 in the western half and 1 in the
// eastern half, no-data in its last row when asked.
map::RasterLayer quarter_layer(std::string name = "Höhen") {
  const uint32_t w = 90, h = 60;
  std::vector<float> v(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) v[size_t(y) * w + x] = x < w / 2 ? 0.0f : 1.0f;
  auto r = dr::RasterData::from_cells(std::move(name), w, h, {v}, {0, kNorth, 90.0 / w, -kNorth / h},
                                      data::Crs::wgs84(), std::nullopt, dr::ColourModel::grey(), "Float32");
  EXPECT_TRUE(r);
  map::RasterLayer layer;
  layer.set_data(std::make_shared<const dr::RasterData>(std::move(*r)));
  layer.style.renderer.v = map::StretchRenderer{};
  layer.style.stretch.kind = map::Stretch::Kind::MinMax;
  return layer;
}

std::expected<std::vector<uint8_t>, std::string> tile(const std::string& archive, int z, int x, int y) {
  auto slot = std::make_shared<std::promise<std::expected<std::vector<uint8_t>, std::string>>>();
  auto answer = slot->get_future();
  tiles::pmtiles::fetch_tile("pmtiles:" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + "@" +
                                 archive,
                             [slot](std::expected<tiles::remote::Bytes, std::string> r) { slot->set_value(std::move(r)); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::unexpected("timeout");
  return answer.get();
}

TEST(RasterXyzTiles, TilesTheRasterTouchesWithItsPixels) {
  auto bytes = render::raster_export::export_xyz_tiles(quarter_layer(), 0, 2, 1.0f);
  ASSERT_TRUE(bytes) << bytes.error();
  auto header = tiles::pmtiles::decode_header(std::span<const uint8_t>(*bytes).first(127));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->tile_type, 2);
  EXPECT_EQ(header->addressed_tiles, 3u) << "0/0/0, 1/1/0 and 2/2/1 only";
  EXPECT_EQ(header->min_zoom, 0);
  EXPECT_EQ(header->max_zoom, 2);
  const std::string path = render::testing::write_temp("quarter.pmtiles", *bytes);

  // Zoom 2: the raster fills tile 2/2/1 exactly; black west half, white east half.
  auto t = tile(path, 2, 2, 1);
  ASSERT_TRUE(t) << t.error();
  auto d = render::testing::decode_png(*t);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->at(10, 128)[0], 0);
  EXPECT_EQ(d->at(10, 128)[3], 255);
  EXPECT_EQ(d->at(245, 128)[0], 255);
  EXPECT_EQ(d->at(1, 1)[3], 255);
  EXPECT_EQ(d->at(254, 254)[3], 255);
  // Its neighbours east and south hold nothing.
  EXPECT_TRUE(tile(path, 2, 3, 1)->empty());
  EXPECT_TRUE(tile(path, 2, 2, 2)->empty());

  // Zoom 1, tile 1/1/0 (0..180°E, 85°N..0): the raster covers its lower-left quarter.
  auto u = render::testing::decode_png(*tile(path, 1, 1, 0));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->at(32, 192)[3], 255);
  EXPECT_EQ(u->at(32, 192)[0], 0);
  EXPECT_EQ(u->at(100, 192)[0], 255);
  EXPECT_EQ(u->at(192, 64)[3], 0);
  EXPECT_EQ(u->at(64, 100)[3], 0) << "north of 66.5°";
}

TEST(RasterXyzTiles, Refusals) {
  auto refusal = [](const std::expected<std::vector<uint8_t>, std::string>& r) {
    return r ? std::string("<exported>") : r.error();
  };
  using render::raster_export::export_xyz_tiles;
  EXPECT_EQ(refusal(export_xyz_tiles(quarter_layer(), 3, 2, 1)), "zoom range must satisfy 0 <= minZoom <= maxZoom <= 16");
  EXPECT_EQ(refusal(export_xyz_tiles(quarter_layer(), 0, 17, 1)), "zoom range must satisfy 0 <= minZoom <= maxZoom <= 16");
  EXPECT_EQ(refusal(export_xyz_tiles(map::RasterLayer{}, 0, 1, 1)), "the raster's pixels are not loaded");
  EXPECT_EQ(refusal(export_xyz_tiles(quarter_layer(), 0, 2, 0)), "the raster has no visible pixels in the requested tiles");

  auto turned = quarter_layer();
  turned.style.rotation = -360;
  EXPECT_EQ(refusal(export_xyz_tiles(turned, 0, 0, 1)), "<exported>");
  turned.style.rotation = 0.5;
  EXPECT_EQ(refusal(export_xyz_tiles(turned, 0, 0, 1)),
            "turn off dynamic range adjustment and raster rotation before exporting tiles");
  auto dra = quarter_layer();
  dra.style.dra = true;
  EXPECT_EQ(refusal(export_xyz_tiles(dra, 0, 0, 1)),
            "turn off dynamic range adjustment and raster rotation before exporting tiles");

  // The whole world: zooms 0..4 make 341 tiles, 0..5 make 1,365 and are refused before drawing.
  auto r = dr::RasterData::from_cells("Welt", 36, 18, {std::vector<float>(36 * 18, 1)}, {-180, 90, 10, -10},
                                      data::Crs::wgs84(), std::nullopt, dr::ColourModel::grey(), "Float32");
  ASSERT_TRUE(r);
  map::RasterLayer world;
  world.set_data(std::make_shared<const dr::RasterData>(std::move(*r)));
  EXPECT_EQ(refusal(export_xyz_tiles(world, 0, 5, 1)), "raster export exceeds 512 tiles; reduce the zoom range or raster extent");
  auto whole = export_xyz_tiles(world, 0, 4, 1);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(tiles::pmtiles::decode_header(std::span<const uint8_t>(*whole).first(127))->addressed_tiles, 341u);

  auto loose = dr::RasterData::from_cells("Hütte", 4, 4, {std::vector<float>(16, 1)}, {0, 4, 1, -1},
                                          data::Crs::wgs84(), std::nullopt, dr::ColourModel::grey(), "Float32");
  ASSERT_TRUE(loose);
  loose->georeferenced = false;
  map::RasterLayer unplaced;
  unplaced.set_data(std::make_shared<const dr::RasterData>(std::move(*loose)));
  EXPECT_EQ(refusal(export_xyz_tiles(unplaced, 0, 1, 1)),
            "Hütte has no coordinates: georeference it first (raster.georeference)");
}

}  // namespace
