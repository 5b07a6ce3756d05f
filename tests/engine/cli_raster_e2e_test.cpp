// `tolvane-cli render` of rasters made by GDAL's own programs: a DEM, a
// colour image and a grid with no data, read back from the PNG.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "png_picture.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolvane::engine::testing::Outcome;
using tolvane::engine::testing::run_cli;
using tolvane::engine::testing::slurp;
using tolvane::engine::testing::TempDir;

using tolvane::engine::testing::decode_png;
using tolvane::engine::testing::Picture;

bool have_gdal() { return std::system("gdal_translate --version > /dev/null 2>&1") == 0; }

// An ESRI ASCII grid turned into a GeoTIFF by gdal_translate.
fs::path make_tif(const fs::path& dir, const std::string& name, const std::string& asc, const std::string& srs) {
  const fs::path a = dir / (name + ".asc"), t = dir / (name + ".tif");
  std::ofstream(a) << asc;
  const std::string cmd = "gdal_translate -q -a_srs " + srs + " " + a.string() + " " + t.string() + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return t;
}

}  // namespace

TEST(RasterE2E, RendersADemWithItsDefaultGreyStretch) {
  if (!have_gdal()) GTEST_SKIP() << "gdal_translate is not installed";
  TempDir dir("tolvane-raster-e2e-");
  // 8 columns x 4 rows over the Alps, heights rising west to east from 400 m.
  std::string asc = "ncols 8\nnrows 4\nxllcorner 6.0\nyllcorner 45.5\ncellsize 0.25\nNODATA_value -9999\n";
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 8; ++i) asc += std::to_string(400 + 400 * i + 25 * j) + " ";
    asc += "\n";
  }
  fs::path tif = make_tif(dir.path, "dem", asc, "EPSG:4326");
  fs::path png = dir.path / "map.png";
  Outcome r = run_cli({"render", tif.string(), png.string(), "--width", "800", "--height", "400"}, dir.path);
  ASSERT_EQ(r.code, 0) << r.err;
  auto pic = decode_png(png);
  ASSERT_TRUE(pic);
  ASSERT_EQ(pic->width, 800u);
  // Across the middle row the grey rises from west to east.
  int last = -1, steps = 0;
  const uint8_t* centre = pic->at(400, 200);
  EXPECT_EQ(centre[0], centre[1]);
  EXPECT_EQ(centre[1], centre[2]);
  for (uint32_t x = 100; x < 700; x += 4) {
    const uint8_t* p = pic->at(x, 200);
    if (p[0] != p[1] || p[1] != p[2]) continue;  // outside the raster
    EXPECT_GE(p[0], last) << x;
    if (p[0] > last && last >= 0) ++steps;
    last = p[0];
  }
  EXPECT_GE(steps, 6);
}

TEST(RasterE2E, UtmImageAndNoDataLandWhereGdalSaysTheyAre) {
  if (!have_gdal()) GTEST_SKIP() << "gdal_translate is not installed";
  TempDir dir("tolvane-raster-e2e-");
  // 4 x 4 cells of 250 m in UTM zone 33N; the north-west cell is no data.
  std::string asc = "ncols 4\nnrows 4\nxllcorner 499000\nyllcorner 4999000\ncellsize 250\nNODATA_value -1\n";
  asc += "-1 10.5 10.5 10.5\n10.5 10.5 10.5 10.5\n10.5 10.5 10.5 10.5\n10.5 10.5 10.5 90.5\n";
  fs::path tif = make_tif(dir.path, "grid", asc, "EPSG:32633");
  fs::path png = dir.path / "grid.png";
  Outcome r = run_cli({"run", "--data", tif.string(), "--cmd",
                       R"(share.exportMap={"path":")" + png.string() + R"("})"},
                      dir.path);
  ASSERT_EQ(r.code, 0) << r.err;
  auto pic = decode_png(png);
  ASSERT_TRUE(pic);
  // The view is fitted to the raster: its drawn box is found from the grey pixels.
  uint32_t x0 = pic->width, x1 = 0, y0 = pic->height, y1 = 0;
  for (uint32_t y = 0; y < pic->height; ++y)
    for (uint32_t x = 0; x < pic->width; ++x) {
      const uint8_t* p = pic->at(x, y);
      if (p[0] == p[1] && p[1] == p[2] && (p[0] == 0 || p[0] == 255)) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
  ASSERT_LT(x0, x1);
  // A 1 km square on the zone's central meridian stays square on a Web
  // Mercator map (both are conformal), within a pixel or two.
  EXPECT_NEAR(double(x1 - x0), double(y1 - y0), 3.0);
  // The no-data cell at the north-west corner shows the map beneath, not black.
  const uint32_t q = (x1 - x0) / 8;
  const uint8_t* nw = pic->at(x0 + q, y0 + q);
  EXPECT_FALSE(nw[0] == 0 && nw[1] == 0 && nw[2] == 0);
  // The 90.5 in the south-east corner is the brightest cell.
  const uint8_t* se = pic->at(x1 - q, y1 - q);
  EXPECT_EQ(se[0], 255);
  const uint8_t* mid = pic->at((x0 + x1) / 2, (y0 + y1) / 2);
  EXPECT_EQ(mid[0], 0);
}
