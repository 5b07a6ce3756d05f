// ESRI ASCII grids: header forms and errors, changed-value counts, and a
// real-looking grid checked against what gdalinfo makes of the same file.
#include <cmath>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/formats/asc/ascii_grid.hpp"
#include "raster_support.hpp"

namespace tolvane::data {
namespace {

std::string err(std::string_view text, std::optional<Crs> crs = std::nullopt) {
  auto r = ascii_grid::read(text, "g", crs, std::nullopt);
  return r ? "ok" : r.error().fmt();
}

TEST(AsciiGrid, HeaderFormsAndErrors) {
  EXPECT_EQ(err("NCOLS 2 NROWS 2 XLLCORNER 0 YLLCORNER 0 CELLSIZE 1 1 2 3 4"), "ok");
  auto centre = ascii_grid::read("ncols 1\nnrows 1\nxllcenter 0.5\nyllcenter 0.5\ncellsize 1\n7\n", "g", {}, {});
  ASSERT_TRUE(centre);
  EXPECT_EQ(centre->origin_x, 0);
  EXPECT_EQ(centre->origin_y, 1);
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"ncols 2 nrows 2 xllcorner 0 yllcorner 0 cellsize 0 1 2 3 4", "ASCII grid: missing or invalid cell width"},
      {"ncols 2 nrows 2 xllcorner 0 yllcorner 0 dx -1 dy 1 1 2 3 4", "ASCII grid: missing or invalid cell width"},
      {"ncols 2 nrows 2 xllcorner 0 yllcorner 0 dx 1 1 2 3 4", "ASCII grid: missing or invalid cell height"},
      {"ncols 2.5 nrows 2 xllcorner 0 yllcorner 0 cellsize 1 1 2 3 4", "ASCII grid: bad ncols"},
      {"ncols 0 nrows 2 xllcorner 0 yllcorner 0 cellsize 1", "ASCII grid: bad ncols"},
      {"nrows 2 xllcorner 0 yllcorner 0 cellsize 1 1 2", "ASCII grid: missing ncols"},
      {"ncols 2 nrows 2 yllcorner 0 cellsize 1 1 2 3 4", "ASCII grid: missing xllcorner"},
      {"ncols 2 nrows 2 xllcorner 0 cellsize 1 1 2 3 4", "ASCII grid: missing yllcorner"},
      {"ncols two nrows 2", "ASCII grid: bad value for ncols"},
      {"ncols 2 nrows 2 xllcorner 0 yllcorner 0 cellsize 1 1 2 3", "ASCII grid: fewer values than ncols \u00d7 nrows"},
      {"ncols 2 nrows 2 xllcorner 0 yllcorner 0 cellsize 1 1 2 abcdefghijklmnopqrstuvwxyz 4",
       "ASCII grid: value 3 ('abcdefghijklmnopqrst') isn't a number"},
      {"ncols 2 nrows 2 xllcorner -200 yllcorner 0 cellsize 1 1 2 3 4",
       "ASCII grid: unknown coordinate system: put a .prj file next to it"},
      {"ncols 2 nrows 2 xllcorner 0 yllcorner 89 cellsize 1 1 2 3 4",
       "ASCII grid: unknown coordinate system: put a .prj file next to it"},
      {"ncols 100000 nrows 100000 xllcorner 0 yllcorner 0 cellsize 0.0001 1 2", "ASCII grid: too large"},
      {"ncols 10000 nrows 10000 xllcorner 0 yllcorner 0 cellsize 0.0001 1 2",
       "ASCII grid: fewer values than ncols \u00d7 nrows"},  // claims 100 million cells, reserves two
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.text), c.error) << c.text;
  std::string keys16 = "ncols 1 nrows 1 xllcorner 0 yllcorner 0 cellsize 1";
  for (int i = 0; i < 11; ++i) keys16 += fmt::format(" k{} 0", i);
  EXPECT_EQ(err(keys16 + " 5"), "ok");
  EXPECT_EQ(err(keys16 + " k11 0 5"), "ASCII grid: not an ASCII grid header");
  EXPECT_EQ(err("ncols 2 nrows 2 xllcorner 500000 yllcorner 0 cellsize 1 1 2 3 4", Crs::epsg(32633)), "ok");
}

TEST(AsciiGrid, ChangedValuesAreCounted) {
  auto count = [](const std::string& values, const std::string& nodata) {
    auto r = ascii_grid::read("ncols 2 nrows 2 xllcorner 0 yllcorner 0 cellsize 1 " + nodata + " " + values, "g", {}, {});
    EXPECT_TRUE(r) << r.error().fmt();
    return r->decode_counts.empty() ? uint64_t{0} : r->decode_counts[0];
  };
  EXPECT_EQ(count("-9999 -9999.0 0.1 1234567.5", "NODATA_value -9999"), 0u);
  EXPECT_EQ(count("0.123456789 16777217 1 2", ""), 2u);
  EXPECT_EQ(count("16777217 1 2 3", "nodata_value 16777216"), 1u);
  auto nd = ascii_grid::read("ncols 1 nrows 1 xllcorner 0 yllcorner 0 cellsize 1 nodata_value -9999 -9999", "g", {}, {});
  ASSERT_TRUE(nd);
  EXPECT_EQ(nd->nodata, -9999);
  EXPECT_EQ(nd->bands[0].stats.count, 0u);
}

TEST(AsciiGrid, MatchesGdal) {
  if (!testing::have_gdal()) GTEST_SKIP();
  testing::ScratchDir dir("tolvane_asc_");
  std::string text = "ncols 37\nnrows 23\nxllcorner 6.25\nyllcorner 45.5\ncellsize 0.0125\nNODATA_value -9999\n";
  std::vector<float> expect;
  for (int r = 0; r < 23; ++r) {
    for (int c = 0; c < 37; ++c) {
      double v = (r * 37 + c) % 29 == 0 ? -9999 : 412.5 + 3.25 * c - 1.5 * r;
      text += fmt::format("{} ", v);
      expect.push_back(static_cast<float>(v));
    }
    text += "\n";
  }
  std::ofstream(dir.at("alps.asc")) << text;
  auto info = testing::gdalinfo_json(dir.at("alps.asc"));
  auto r = ascii_grid::read(text, "alps", {}, {});
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_DOUBLE_EQ(r->origin_x, info["geoTransform"][0].get<double>());
  EXPECT_DOUBLE_EQ(r->origin_y, info["geoTransform"][3].get<double>());
  EXPECT_DOUBLE_EQ(r->cell_height, info["geoTransform"][5].get<double>());
  EXPECT_EQ(*r->nodata, info["bands"][0]["noDataValue"].get<double>());
  EXPECT_EQ(r->bands[0].cells, expect);
  auto v = testing::run("gdallocationinfo -valonly '" + dir.at("alps.asc") + "' 36 22");
  EXPECT_EQ(r->bands[0].cells.back(), std::stof(v));
}

TEST(AsciiGrid, MutatedTextNeverCrashes) {
  std::mt19937 rng(11);
  const std::string base = "ncols 3\nnrows 2\nxllcorner 6.5\nyllcorner 45\ncellsize 0.5\nnodata_value -9999\n1 2 3\n4 -9999 6e3\n";
  const char alphabet[] = " \n0123456789.-+eEnaifNODATA_value";
  for (int round = 0; round < 20000; ++round) {
    std::string t = base;
    int edits = 1 + static_cast<int>(rng() % 5);
    for (int k = 0; k < edits; ++k) t[rng() % t.size()] = alphabet[rng() % (sizeof alphabet - 1)];
    (void)ascii_grid::read(t, "m", std::nullopt, -9999.0);
  }
}

}  // namespace
}  // namespace tolvane::data
