// Raster kinds only GDAL reads (ERDAS Imagine made by gdal_translate here),
// converted through the GDAL programs and opened by our GeoTIFF reader;
// checked against gdalinfo and gdallocationinfo on the original file.
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/external/gdal_raster.hpp"
#include "data/raster/open.hpp"
#include "raster_support.hpp"

namespace tolvane::data {
namespace {

// Sets an environment variable for one scope.
struct EnvVar {
  std::string name;
  std::optional<std::string> old;
  EnvVar(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvVar() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

TEST(GdalRaster, ErdasImagineOpensThroughGdalAndIsCached) {
  if (!testing::have_gdal()) GTEST_SKIP() << "the GDAL programs are not installed";
  testing::ScratchDir dir("tolvane_gdal_raster_");
  EnvVar cache("TOLVANE_GDAL_CACHE", dir.at("cache"));
  // A 120 x 80 Int16 terrain in UTM 33N with a no-data value, as ERDAS Imagine.
  const int w = 120, h = 80;
  std::vector<int16_t> cells(size_t{w} * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) cells[size_t(r) * w + c] = static_cast<int16_t>(300 + 3 * c - 2 * r);
  cells[5 * w + 7] = -9999;
  auto bin = testing::write_envi(dir, "dem", w, h, 1, cells);
  const std::string img = dir.at("höhe dem.img");
  int status = 0;
  testing::run(fmt::format("gdal_translate -q -of HFA -a_srs EPSG:32633 -a_nodata -9999 "
                           "-a_ullr 500000 4650000 503600 4647600 '{}' '{}'",
                           bin, img),
               &status);
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(raster::is_raster_path(img));
  ASSERT_TRUE(gdal::is_gdal_raster_path(img));

  auto info = testing::gdalinfo_json(img);
  ASSERT_TRUE(info.is_object());
  auto r = raster::open_with_sidecars(img);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->name, "höhe dem");
  EXPECT_EQ(r->width, info["size"][0].get<uint32_t>());
  EXPECT_EQ(r->height, info["size"][1].get<uint32_t>());
  EXPECT_DOUBLE_EQ(r->origin_x, info["geoTransform"][0].get<double>());
  EXPECT_DOUBLE_EQ(r->cell_width, info["geoTransform"][1].get<double>());
  EXPECT_DOUBLE_EQ(r->origin_y, info["geoTransform"][3].get<double>());
  EXPECT_DOUBLE_EQ(r->cell_height, info["geoTransform"][5].get<double>());
  EXPECT_EQ(r->nodata, info["bands"][0]["noDataValue"].get<double>());
  for (auto [x, y] : {std::pair{0, 0}, {119, 79}, {42, 17}, {7, 5}}) {
    double expect = std::stod(testing::run(fmt::format("gdallocationinfo -valonly '{}' {} {}", img, x, y)));
    EXPECT_EQ(r->bands[0].cells[size_t(y) * w + x], expect) << x << "," << y;
  }

  // The second open runs no program: it works with the programs gone.
  EnvVar path("PATH", dir.at("nothing"));
  EnvVar bin_dir("TOLVANE_GDAL_BIN", std::nullopt);
  auto again = raster::open_with_sidecars(img);
  ASSERT_TRUE(again) << again.error().fmt();
  EXPECT_EQ(again->bands[0].cells, r->bands[0].cells);
  // Another coordinate-system text is another conversion, which now needs the programs.
  auto other = raster::open_source(img, std::nullopt, "EPSG:32634");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().fmt().ends_with(gdal::kRasterNeedsGdal)) << other.error().fmt();
}

TEST(GdalRaster, CoordinateSystemTextsThatCanReachThePrograms) {
  for (const char* ok : {"EPSG:32633", "esri:102100", "+proj=utm +zone=33 +datum=WGS84", "urn:ogc:def:crs:EPSG::4326",
                         "GEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\"]]"})
    EXPECT_TRUE(gdal::acceptable_crs_text(ok)) << ok;
  for (const char* bad : {"+proj=longlat +nadgrids=x.gsb", "+init=epsg:4326", "+proj=pipeline +step +proj=utm",
                          "EPSG:", "-a_srs", "GEOGCRS[\"WGS 84\",\nDATUM[\"x\"]]", "EPSG:4326 -co X=1"})
    EXPECT_FALSE(gdal::acceptable_crs_text(bad)) << bad;
  testing::ScratchDir dir("tolvane_gdal_crs_");
  std::ofstream(dir.at("a.img")) << "x";
  auto r = gdal::open_raster(dir.at("cache"), dir.at("a.img"), std::nullopt, "-of PNG", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "crs '-of PNG': give an EPSG code (EPSG:32633), a PROJ string or WKT");
}

}  // namespace
}  // namespace tolvane::data
