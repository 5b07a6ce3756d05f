// Our plain and cloud-optimised GeoTIFFs as gdalinfo and gdallocationinfo
// see them, and read back by our own reader.
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/crs/crs.hpp"
#include "data/formats/tiff/byte_source.hpp"
#include "data/formats/tiff/directory.hpp"
#include "data/formats/tiff/geokeys_out.hpp"
#include "data/formats/tiff/read.hpp"
#include "data/formats/tiff/write.hpp"
#include "raster_support.hpp"

namespace tolvane::data {
namespace {

using raster::ColourModel;
using raster::RasterData;

RasterData make(uint32_t w, uint32_t h, int bands, Crs crs, raster::GeoTransform t, std::optional<double> nodata,
                ColourModel colours, const std::string& type, std::function<float(uint32_t, uint32_t, int)> f) {
  std::vector<std::vector<float>> cells(bands, std::vector<float>(size_t{w} * h));
  for (int b = 0; b < bands; ++b)
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) cells[b][size_t{r} * w + c] = f(c, r, b);
  auto rd = RasterData::from_cells("dem", w, h, std::move(cells), t, crs, nodata, std::move(colours), type);
  EXPECT_TRUE(rd) << rd.error().fmt();
  return std::move(*rd);
}

float terrain(uint32_t c, uint32_t r, int) {
  return static_cast<float>(812.5 + 40 * std::sin(c * 0.05) + 0.25 * r);
}

class GeoTiffWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_gdal()) GTEST_SKIP() << "GDAL programs not installed";
  }
  std::string save(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string p = dir.at(name);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  double at(const std::string& path, int x, int y, int band = 1) {
    return std::stod(testing::run(fmt::format("gdallocationinfo -valonly -b {} '{}' {} {}", band, path, x, y)));
  }
  testing::ScratchDir dir{"tolvane_geotiff_w_"};
};

TEST_F(GeoTiffWrite, PlainFileReadsBackInGdal) {
  auto r = make(321, 157, 1, Crs::epsg(32633), {500000, 4600000, 30, -30}, -9999, ColourModel::grey(), "Float32",
                [](uint32_t c, uint32_t rr, int b) { return (c + rr) % 17 == 0 ? -9999.0f : terrain(c, rr, b); });
  r.bands[0].name = "Höhe über NN";
  auto bytes = tiff::write_geotiff(r, 0);
  ASSERT_TRUE(bytes) << bytes.error().fmt();
  auto p = save("plain.tif", *bytes);
  auto info = testing::gdalinfo_json(p);
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info["size"][0], 321);
  EXPECT_EQ(info["size"][1], 157);
  EXPECT_EQ(info["geoTransform"][0].get<double>(), 500000);
  EXPECT_EQ(info["geoTransform"][5].get<double>(), -30);
  EXPECT_EQ(info["bands"][0]["type"], "Float32");
  EXPECT_EQ(info["bands"][0]["noDataValue"].get<double>(), -9999);
  EXPECT_EQ(info["bands"][0]["description"], "Höhe über NN");
  EXPECT_NE(info["coordinateSystem"]["wkt"].get<std::string>().find("32633"), std::string::npos);
  for (auto [x, y] : {std::pair{0, 0}, {320, 156}, {100, 50}, {17, 0}})
    EXPECT_FLOAT_EQ(static_cast<float>(at(p, x, y)), r.bands[0].cells[size_t(y) * 321 + x]) << x << "," << y;
  // The no-data text is the plain integer.
  std::string raw(bytes->begin(), bytes->end());
  EXPECT_NE(raw.find(std::string("-9999\0", 6)), std::string::npos);
  auto back = tiff::read_bytes(*bytes, "back");
  ASSERT_TRUE(back) << back.error().fmt();
  EXPECT_EQ(back->bands[0].cells, r.bands[0].cells);
  EXPECT_EQ(back->crs, Crs::epsg(32633));
  EXPECT_EQ(back->bands[0].name, "Höhe über NN");
}

TEST_F(GeoTiffWrite, RgbBytesAndRefusals) {
  auto rgb = make(64, 48, 3, Crs::wgs84(), {5.9, 47.8, 0.01, -0.01}, std::nullopt, ColourModel::rgb(false), "UInt8",
                  [](uint32_t c, uint32_t r, int b) { return static_cast<float>((c * 3 + r * 5 + b * 80) % 256); });
  auto bytes = tiff::write_geotiff(rgb, 0);
  ASSERT_TRUE(bytes) << bytes.error().fmt();
  auto p = save("rgb.tif", *bytes);
  auto info = testing::gdalinfo_json(p);
  ASSERT_EQ(info["bands"].size(), 3u);
  EXPECT_EQ(info["bands"][2]["type"], "Byte");
  EXPECT_EQ(info["bands"][2]["colorInterpretation"], "Blue");
  EXPECT_EQ(at(p, 10, 20, 3), (10 * 3 + 20 * 5 + 160) % 256);

  auto unref = RasterData::to_unreferenced(rgb);
  EXPECT_EQ(tiff::write_geotiff(*unref, 0).error().fmt(),
            "GeoTIFF: dem has no coordinates: georeference it first (raster.georeference)");
  auto south_up = make(4, 4, 1, Crs::wgs84(), {0, 0, 1, 1}, {}, ColourModel::grey(), "Float32", terrain);
  EXPECT_EQ(tiff::write_geotiff(south_up, 0).error().fmt(), "GeoTIFF: only north-up rasters can be exported for now");
  auto grey = make(4, 4, 2, Crs::wgs84(), {0, 4, 1, -1}, {}, ColourModel::grey(), "Float32", terrain);
  EXPECT_EQ(tiff::write_geotiff(grey, 2).error().fmt(), "GeoTIFF: the raster has no band 3");
}

TEST_F(GeoTiffWrite, CustomProjectionWrittenOnlyWhenItsKeysAgree) {
  auto lcc = Crs::parse("+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs");
  ASSERT_TRUE(lcc) << lcc.error();
  auto keys = tiff::geokeys_from_proj(*lcc);
  ASSERT_TRUE(keys) << keys.error().fmt();
  auto r = make(50, 40, 1, *lcc, {-500000, 1500000, 1000, -1000}, {}, ColourModel::grey(), "Float32", terrain);
  auto bytes = tiff::write_geotiff(r, 0);
  ASSERT_TRUE(bytes) << bytes.error().fmt();
  auto p = save("lcc.tif", *bytes);
  // gdalsrsinfo gives the PROJ text it makes of our keys; cs2cs-free check by points.
  auto proj = testing::run("gdalsrsinfo -o proj4 '" + p + "'");
  EXPECT_TRUE(tiff::proj_equivalent(proj, "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +datum=WGS84 +units=m"))
      << proj;
  auto back = tiff::read_file(p, "lcc");
  ASSERT_TRUE(back) << back.error().fmt();
  EXPECT_NEAR(back->bounds[0], r.bounds[0], 1e-9);

  auto utm = Crs::parse("+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs");
  ASSERT_TRUE(utm);
  if (utm->kind == Crs::Kind::Custom) {
    auto refused = tiff::geokeys_from_proj(*utm);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().fmt().find("a coordinate system without GeoTIFF keys can't be written"),
              std::string::npos);
  }
}

TEST(GeoKeysOut, ExpressibleParametersAndCitations) {
  EXPECT_FALSE(tiff::proj_has_foreign_keys("+proj=tmerc +lat_0=0 +k=0.9996 +datum=WGS84 +units=m +wktext +no_defs"));
  EXPECT_TRUE(tiff::proj_has_foreign_keys("+proj=utm +zone=33"));
  EXPECT_TRUE(tiff::proj_has_foreign_keys("+proj=merc +towgs84=0,0,0"));
  EXPECT_TRUE(tiff::proj_has_foreign_keys("+proj=merc +"));
  EXPECT_FALSE(tiff::proj_has_foreign_keys(""));
  EXPECT_EQ(tiff::citation_text("Zürich | LV95\n", 200), "Zrich  LV95");
  EXPECT_EQ(tiff::citation_text(std::string(300, 'x'), 200).size(), 200u);
  auto k = tiff::geokeys_from_proj(Crs::wgs84());
  ASSERT_TRUE(k);
  EXPECT_EQ(k->directory, (std::vector<uint16_t>{1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326}));
  auto m = tiff::geokeys_from_proj(Crs::web_mercator());
  EXPECT_EQ(m->directory, (std::vector<uint16_t>{1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 3857}));
}

TEST_F(GeoTiffWrite, CloudOptimisedLayoutAndPyramid) {
  const uint32_t w = 1300, h = 700;
  auto r = make(w, h, 1, Crs::epsg(32633), {400000, 5000000, 10, -10}, std::nullopt, ColourModel::grey(), "Float32",
                terrain);
  auto target = dir.at("dem_cog.tif");
  ASSERT_TRUE(tiff::write_cog_file(r, 0, target));
  auto info = testing::gdalinfo_json(target);
  ASSERT_TRUE(info.is_object());
  auto band = info["bands"][0];
  EXPECT_EQ(band["block"][0], 512);
  ASSERT_EQ(band["overviews"].size(), 2u);
  EXPECT_EQ(band["overviews"][0]["size"][0], 650);
  EXPECT_EQ(band["overviews"][1]["size"][0], 325);
  EXPECT_EQ(band["overviews"][1]["size"][1], 175);
  EXPECT_EQ(info["metadata"]["IMAGE_STRUCTURE"]["COMPRESSION"], "DEFLATE");
  for (auto [x, y] : {std::pair{0, 0}, {1299, 699}, {777, 333}})
    EXPECT_FLOAT_EQ(static_cast<float>(at(target, x, y)), r.bands[0].cells[size_t(y) * w + x]);
  // Overview cells are 2 x 2 block averages (the edge block holds what exists).
  double ov = std::stod(testing::run(fmt::format("gdallocationinfo -valonly -overview 1 '{}' {} {}", target, 20, 10)));
  // (gdallocationinfo takes full-resolution positions: overview cell 10, 5.)
  double avg = (r.bands[0].cells[10 * w + 20] + r.bands[0].cells[10 * w + 21] + r.bands[0].cells[11 * w + 20] +
                r.bands[0].cells[11 * w + 21]) / 4.0;
  EXPECT_NEAR(ov, avg, 1e-3);

  // Every directory precedes every tile, and the smallest overview's tiles come first.
  auto reader = tiff::open_file_reader(target);
  auto file = tiff::TiffFile::open(tiff::open_source(*reader));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->directories().size(), 3u);
  uint64_t last_dir = 0;
  std::vector<uint64_t> first_tile;
  for (const auto& d : file->directories()) {
    last_dir = std::max(last_dir, d.offset);
    first_tile.push_back(file->get_uints(d, 324)->front());
  }
  EXPECT_LT(last_dir, *std::min_element(first_tile.begin(), first_tile.end()));
  EXPECT_LT(first_tile[2], first_tile[1]);
  EXPECT_LT(first_tile[1], first_tile[0]);
  auto back = tiff::read_file(target, "back");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bands[0].cells, r.bands[0].cells);
}

TEST_F(GeoTiffWrite, CloudOptimisedClassesKeepBytesAndTakeCentrePixels) {
  const uint32_t w = 700, h = 600;
  auto r = make(w, h, 1, Crs::wgs84(), {10, 50, 0.001, -0.001}, 0, ColourModel::grey(), "UInt8",
                [](uint32_t c, uint32_t rr, int) { return static_cast<float>(((c / 50) + (rr / 40)) % 12); });
  auto bytes = tiff::write_cog(r, 0);
  ASSERT_TRUE(bytes) << bytes.error().fmt();
  auto p = save("classes.tif", *bytes);
  auto info = testing::gdalinfo_json(p);
  EXPECT_EQ(info["bands"][0]["type"], "Byte");
  EXPECT_EQ(info["bands"][0]["noDataValue"].get<double>(), 0);
  // The overview takes the centre cell of each 2 x 2 block: cell (2x+1, 2y+1).
  double ov = std::stod(testing::run(fmt::format("gdallocationinfo -valonly -overview 1 '{}' {} {}", p, 98, 78)));
  EXPECT_EQ(ov, r.bands[0].cells[size_t(79) * w + 99]);

  // A palette whose 256 indexes are all used leaves none for empty cells.
  std::vector<uint32_t> table(256, 0xFF000000u);
  auto full = make(32, 16, 1, Crs::wgs84(), {0, 16, 1, -1}, std::nullopt, ColourModel::palette(table), "UInt8",
                   [](uint32_t c, uint32_t rr, int) { return rr == 15 && c == 31 ? NAN : static_cast<float>((rr * 32 + c) % 256); });
  EXPECT_EQ(tiff::check_exportable(full, 0).error().fmt(),
            "COG: the palette's 256 indexes are all used, so none is left for the cells with no value");
  EXPECT_TRUE(tiff::check_exportable(r, 0));
  EXPECT_EQ(tiff::check_exportable(r, 1).error().fmt(), "COG: the raster has no band 2");

  auto south_up = make(4, 4, 1, Crs::wgs84(), {0, 0, 1, 1}, {}, ColourModel::grey(), "Float32", terrain);
  auto target = dir.at("kept.tif");
  std::ofstream(target) << "old";
  EXPECT_EQ(tiff::write_cog_file(south_up, 0, target).error().fmt(), "COG: only north-up rasters can be exported for now");
  std::ifstream in(target);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);  // no temporary left
}

// Replacing a COG keeps a private file private and writes through a link at
// the target, leaving the link in place.
TEST_F(GeoTiffWrite, CogReplacesKeepModeAndWriteThroughLinks) {
  namespace fs = std::filesystem;
  auto r = make(40, 30, 1, Crs::epsg(32633), {400000, 5000000, 10, -10}, std::nullopt, ColourModel::grey(), "Float32",
                terrain);
  auto priv = dir.at("private.tif");
  std::ofstream(priv) << "old";
  fs::permissions(priv, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(tiff::write_cog_file(r, 0, priv));
  EXPECT_EQ(fs::status(priv).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(testing::gdalinfo_json(priv)["size"][0], 40);

  auto real = dir.at("real.tif");
  auto link = dir.at("link.tif");
  std::ofstream(real) << "old";
  fs::create_symlink("real.tif", link);
  ASSERT_TRUE(tiff::write_cog_file(r, 0, link));
  EXPECT_TRUE(fs::is_symlink(link));
  auto info = testing::gdalinfo_json(real);
  EXPECT_EQ(info["size"][1], 30);
  EXPECT_FLOAT_EQ(static_cast<float>(at(real, 39, 29)), r.bands[0].cells[29 * 40 + 39]);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), {}), 3);  // no temporary left
}

}  // namespace
}  // namespace tolvane::data
