// The pyramid of a cloud-optimised GeoTIFF read from fetched byte ranges, and
// single tiles of it, checked against the file's own samples and gdalinfo.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/formats/tiff/levels.hpp"
#include "data/formats/tiff/write.hpp"
#include "raster_support.hpp"

namespace tolvane::data::tiff {
namespace {

std::shared_ptr<const ChunkMap> whole(const std::vector<uint8_t>& bytes, size_t keep = SIZE_MAX) {
  auto m = std::make_shared<ChunkMap>();
  m->length = bytes.size();
  m->chunks[0] = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.begin() + std::min(keep, bytes.size()));
  return m;
}

raster::RasterData dem(uint32_t w, uint32_t h) {
  std::vector<float> cells(size_t{w} * h);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) cells[size_t{r} * w + c] = (c + r) % 50 == 0 ? -9999.0f : 300.0f + c * 0.5f - r * 0.25f;
  return *raster::RasterData::from_cells("dem", w, h, {cells}, {600000, 5200000, 20, -20}, Crs::epsg(32632), -9999,
                                         raster::ColourModel::grey(), "Float32");
}

TEST(CogLevelsTest, PyramidAndTiles) {
  auto r = dem(1200, 600);
  auto bytes = write_cog(r, 0);
  ASSERT_TRUE(bytes) << bytes.error().fmt();
  auto opened = open_levels(whole(*bytes));
  ASSERT_TRUE(opened) << opened.error().fmt();
  ASSERT_TRUE(std::holds_alternative<CogLevels>(*opened));
  const auto& lv = std::get<CogLevels>(*opened);
  ASSERT_EQ(lv.levels.size(), 3u);  // 1200, 600, 300 wide
  EXPECT_EQ(lv.levels[1].width, 600u);
  EXPECT_EQ(lv.levels[2].height, 150u);
  EXPECT_EQ(lv.crs, Crs::epsg(32632));
  EXPECT_EQ(lv.data_type, "Float32");
  auto t = level_transform(lv.geotransform, 1200, 600, lv.levels[1].width, lv.levels[1].height);
  EXPECT_EQ(t.cell_width, 40);
  EXPECT_EQ(t.origin_x, 600000);

  // Tile 2 of the full image: columns 1024..1199 are data, the rest NaN; no-data cells are NaN.
  const auto& l0 = lv.levels[0];
  std::vector<uint8_t> tile(bytes->begin() + static_cast<ptrdiff_t>(l0.tile_offsets[2]),
                            bytes->begin() + static_cast<ptrdiff_t>(l0.tile_offsets[2] + l0.tile_byte_counts[2]));
  auto header_only = whole(*bytes, 4096);
  auto cells = read_tile(header_only, lv, 0, 2, tile);
  ASSERT_TRUE(cells) << cells.error().fmt();
  ASSERT_EQ(cells->bands.size(), 1u);
  EXPECT_EQ(cells->bands[0][0], r.bands[0].cells[1024]);
  EXPECT_EQ(cells->bands[0][511 * 512 + 175], r.bands[0].cells[511 * 1200 + 1199]);
  EXPECT_TRUE(std::isnan(cells->bands[0][176]));
  EXPECT_TRUE(std::isnan(cells->bands[0][26]));  // (1050 + 0) % 50 == 0: no-data
  EXPECT_EQ(read_tile(header_only, lv, 3, 0, {}).error().fmt(), "GeoTIFF: no such level");
  EXPECT_EQ(read_tile(header_only, lv, 0, 6, {}).error().fmt(), "GeoTIFF: no such tile");
}

TEST(CogLevelsTest, CutHeadersAndStripsAndUnreferencedFiles) {
  auto bytes = write_cog(dem(1200, 600), 0);
  ASSERT_TRUE(bytes);
  auto cut = open_levels(whole(*bytes, 100));
  ASSERT_TRUE(cut);
  ASSERT_TRUE(std::holds_alternative<NeedMoreBytes>(*cut));
  EXPECT_GE(std::get<NeedMoreBytes>(*cut).range.start, 100u);

  auto plain = write_geotiff(dem(50, 40), 0);
  ASSERT_TRUE(plain);
  auto strips = open_levels(whole(*plain));
  ASSERT_TRUE(strips);
  ASSERT_TRUE(std::holds_alternative<ReadWhole>(*strips));
  EXPECT_EQ(std::get<ReadWhole>(*strips).reason, "a GeoTIFF in strips is read whole");
}

TEST(CogLevelsTest, GdalOverviewsInTheChain) {
  if (!testing::have_gdal()) GTEST_SKIP();
  testing::ScratchDir dir("tolvane_levels_");
  std::vector<uint8_t> v(1000 * 700);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i % 211);
  auto bin = testing::write_envi(dir, "src", 1000, 700, 1, v);
  int st = 0;
  testing::run("gdal_translate -q -a_srs EPSG:4326 -a_ullr 5 48 10 45 -co TILED=YES -co COMPRESS=DEFLATE '" + bin +
                   "' '" + dir.at("t.tif") + "'",
               &st);
  testing::run("gdaladdo -q '" + dir.at("t.tif") + "' 2 4 8", &st);
  ASSERT_EQ(st, 0);
  std::ifstream in(dir.at("t.tif"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto opened = open_levels(whole(bytes));
  ASSERT_TRUE(opened && std::holds_alternative<CogLevels>(*opened));
  const auto& lv = std::get<CogLevels>(*opened);
  auto info = testing::gdalinfo_json(dir.at("t.tif"));
  ASSERT_EQ(lv.levels.size(), 1 + info["bands"][0]["overviews"].size());
  for (size_t i = 1; i < lv.levels.size(); ++i)
    EXPECT_EQ(lv.levels[i].width, info["bands"][0]["overviews"][i - 1]["size"][0].get<uint32_t>());
  EXPECT_EQ(lv.crs, Crs::wgs84());
}

}  // namespace
}  // namespace tolvane::data::tiff
