// The raster kernels of the workflow commands: result grids, nearest-cell
// resampling, slope and aspect (checked against gdaldem), hillshade, ranges
// and weighted overlay, band math, the viewshed, line of sight, the change
// rule and IDW with a neighbour count.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "analysis/raster/change.hpp"
#include "analysis/raster/grid.hpp"
#include "analysis/raster/idw.hpp"
#include "analysis/raster/overlay.hpp"
#include "analysis/raster/terrain.hpp"
#include "analysis/raster/visibility.hpp"
#include "data/formats/tiff/write.hpp"

namespace tolvane::analysis::rasterops {
namespace raster_ops_test {

namespace dr = data::raster;
constexpr float ND = kResultNodata;

dr::RasterData grid(std::string name, uint32_t w, uint32_t h, std::vector<std::vector<float>> bands,
                    dr::GeoTransform t, data::Crs crs = data::Crs::epsg(32632), std::optional<double> nodata = {}) {
  auto r = dr::RasterData::from_cells(std::move(name), w, h, std::move(bands), t, crs, nodata,
                                      dr::ColourModel::grey(), "Float32");
  EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
  return std::move(*r);
}

// A hilly DEM near Freiburg in UTM 32N, 30 m cells, heights 300 … 700 m.
dr::RasterData hills(uint32_t w = 40, uint32_t h = 30) {
  std::vector<float> z(size_t(w) * h);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c)
      z[r * w + c] = float(480 + 120 * std::sin(c / 6.0) * std::cos(r / 5.0) + 2.5 * c - 1.5 * r);
  return grid("schauinsland", w, h, {z}, {410'000, 5'315'000, 30, -30});
}

TEST(RasterGrid, ResultRastersAndTheirChecks) {
  auto dem = hills(4, 3);
  auto out = result_raster(dem, "out", {std::vector<float>(12, 1.0f)});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->name, "out");
  EXPECT_EQ(out->data_type, "Float32");
  EXPECT_EQ(out->bands[0].name, "Band 1");
  ASSERT_TRUE(out->nodata);
  EXPECT_EQ(std::bit_cast<uint32_t>(float(*out->nodata)), 0xff7fc99eu);

  EXPECT_EQ(result_raster(dem, "x", {std::vector<float>(11, 1.0f)}).error(), "band sizes don't match the raster size");
  auto unplaced = dem;
  unplaced.georeferenced = false;
  EXPECT_EQ(result_raster(unplaced, "x", {std::vector<float>(12)}).error(),
            "schauinsland has no coordinates: georeference it first (raster.georeference)");
  EXPECT_EQ(filled_grid(1ull << 40, 1ull << 40, 0).error(),
            "not enough memory for a 1099511627776 × 1099511627776 raster");

  // Clamped reads, no-data cells.
  auto nd = grid("nd", 3, 1, {{5, -9999, 7}}, {0, 0, 1, -1}, data::Crs::epsg(32632), -9999.0);
  const auto& b = nd.bands[0].cells;
  EXPECT_EQ(valid_at(nd, b, -5, 0), 5.0f);
  EXPECT_EQ(valid_at(nd, b, 1, 0), std::nullopt);
  EXPECT_EQ(valid_at(nd, b, 9, 3), 7.0f);
}

TEST(RasterGrid, BandOnGridCopiesOrTakesTheNearestCell) {
  // 4 x 2 source of 10 m cells; target of 20 m cells over the same ground.
  auto src = grid("src", 4, 2, {{1, 2, 3, 4, 5, 6, 7, 8}}, {500'000, 5'000'020, 10, -10});
  auto same = band_on_grid(src, 0, src);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, src.bands[0].cells);
  auto coarse = grid("coarse", 3, 1, {{0, 0, 0}}, {500'000, 5'000'020, 20, -20});
  auto got = band_on_grid(src, 0, coarse);
  ASSERT_TRUE(got) << got.error();
  // Centres at x = 10, 30 (inside) and 50 (outside), y = 10 above the base:
  // the cells of row 1 whose left edges are 10 and 30.
  EXPECT_EQ((*got)[0], 6.0f);
  EXPECT_EQ((*got)[1], 8.0f);
  EXPECT_EQ((*got)[2], ND);
  EXPECT_EQ(band_on_grid(src, 1, coarse).error(), "src has no band 2");
}

// The grid gdaldem writes, read back as an ASCII grid; none without GDAL.
std::optional<std::vector<double>> gdaldem(const dr::RasterData& dem, const std::string& mode) {
  const auto dir = std::filesystem::temp_directory_path() / ("tolvane_gdaldem_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto bytes = data::tiff::write_geotiff(dem, 0);
  EXPECT_TRUE(bytes);
  std::ofstream(dir / "dem.tif", std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::string cmd = "cd " + dir.string() + " && gdaldem " + mode + " -q dem.tif out.tif >/dev/null 2>&1" +
                          " && gdal_translate -q -of AAIGrid out.tif out.asc >/dev/null 2>&1";
  std::optional<std::vector<double>> out;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(dir / "out.asc");
    std::string line;
    std::vector<double> values;
    while (std::getline(in, line)) {
      if (line.empty() || std::isalpha(static_cast<unsigned char>(line[0]))) continue;
      std::istringstream ss(line);
      double v;
      while (ss >> v) values.push_back(v);
    }
    out = values;
  }
  std::filesystem::remove_all(dir);
  return out;
}

TEST(RasterTerrain, SlopeAndAspectAgreeWithGdaldemInside) {
  auto dem = hills();
  auto slope_cells = slope(dem, 0, 1);
  auto aspect_cells = aspect(dem, 0);
  ASSERT_TRUE(slope_cells && aspect_cells);
  auto ref_slope = gdaldem(dem, "slope");
  auto ref_aspect = gdaldem(dem, "aspect");
  if (!ref_slope || !ref_aspect) GTEST_SKIP() << "gdaldem is not installed";
  ASSERT_EQ(ref_slope->size(), slope_cells->size());
  size_t compared = 0;
  for (uint32_t r = 1; r + 1 < dem.height; ++r)
    for (uint32_t c = 1; c + 1 < dem.width; ++c) {
      const size_t i = r * dem.width + c;
      EXPECT_NEAR((*slope_cells)[i], (*ref_slope)[i], 2e-3) << r << "," << c;
      double d = std::fabs((*aspect_cells)[i] - (*ref_aspect)[i]);
      EXPECT_LT(std::min(d, 360 - d), 2e-3) << r << "," << c;
      ++compared;
    }
  EXPECT_EQ(compared, 38u * 28u);
  // Edge cells still get a value (the edge stands in for the missing row).
  EXPECT_NE((*slope_cells)[0], ND);
}

TEST(RasterTerrain, PlanesByHand) {
  // A plane rising 1 m per metre eastwards with 10 m cells: 45°, facing west.
  std::vector<float> east(25), flat(25, 250.0f);
  for (int i = 0; i < 25; ++i) east[i] = float(100 + 10 * (i % 5));
  auto e = grid("east", 5, 5, {east}, {600'000, 5'200'000, 10, -10});
  EXPECT_NEAR(slope(e, 0, 1)->at(12), 45.0, 1e-4);
  EXPECT_NEAR(aspect(e, 0)->at(12), 270.0, 1e-4);
  auto f = grid("flat", 5, 5, {flat}, {600'000, 5'200'000, 10, -10}, data::Crs::epsg(32632), -9999.0);
  EXPECT_EQ(slope(f, 0, 1)->at(12), 0.0f);
  EXPECT_EQ(aspect(f, 0)->at(12), -1.0f);
  EXPECT_EQ(hillshade(f, 0, 315, 45, 1)->at(12), 180.0f);  // round(cos 45° × 255)
  // Light from the west on the plane facing west, sun 45° high: straight on.
  EXPECT_EQ(hillshade(e, 0, 270, 45, 1)->at(12), 255.0f);
  flat[12] = -9999;
  auto holed = grid("holed", 5, 5, {flat}, {600'000, 5'200'000, 10, -10}, data::Crs::epsg(32632), -9999.0);
  EXPECT_EQ(slope(holed, 0, 1)->at(12), ND);
  EXPECT_EQ(slope(holed, 0, 1)->at(13), 0.0f);
  EXPECT_EQ(slope(holed, 1, 1).error(), "holed has no band 2");

  // A geographic raster at the equator: 0.001° cells are 111.32 × 110.574 m.
  auto geo = grid("geo", 3, 3, {std::vector<float>(9)}, {10, 0.0015, 0.001, -0.001}, data::Crs::wgs84());
  auto [dx, dy] = cell_metres(geo);
  EXPECT_NEAR(dx, 111.32, 1e-6);
  EXPECT_NEAR(dy, 110.574, 1e-9);
}

TEST(RasterOverlay, RangesOverlayAndBandMath) {
  auto r = grid("r", 5, 1, {{9.999f, 10, 20, -1, NAN}}, {0, 0, 1, -1}, data::Crs::epsg(32632), -1.0);
  auto scored = remap_ranges(r, 0, {{0, 10, 1}, {10, 20, 2}}, false);
  EXPECT_EQ(*scored, (std::vector<float>{1, 2, ND, ND, ND}));
  EXPECT_EQ(remap_ranges(r, 0, {{0, 10, 1}, {10, 20, 2}}, true)->at(2), 20.0f);
  EXPECT_EQ(remap_ranges(r, 0, {{0, 100, 7}, {0, 10, 1}}, false)->at(0), 7.0f);  // the first listed wins

  auto w = weighted_overlay({{{10, 4, ND}, 3}, {{2, 8, 5}, 1}});
  EXPECT_EQ(*w, (std::vector<float>{8, 5, ND}));
  EXPECT_EQ(*weighted_overlay({{{10}, 2}, {{99}, -1}}), std::vector<float>{10});
  EXPECT_EQ(weighted_overlay({{{1}, 0}, {{1}, 0}}).error(), "the weights must add up to more than zero");
  EXPECT_EQ(weighted_overlay({{{1, 2}, 1}, {{1}, 1}}).error(), "criteria must share a grid");
  EXPECT_EQ(weighted_overlay({}).error(), "give at least one criterion");

  // NDVI of a 4-band scene; a zero divisor and a no-data band give no value.
  auto scene = grid("s2", 3, 1, {{1, 1, 0}, {2, 2, 0}, {100, 0, 5}, {300, 0, 5}}, {0, 0, 1, -1},
                    data::Crs::epsg(32632), 0.0);
  auto ndvi = band_math(scene, "(b4 - b3) / (b4 + b3)");
  ASSERT_TRUE(ndvi) << ndvi.error();
  EXPECT_FLOAT_EQ((*ndvi)[0], 0.5f);
  EXPECT_EQ((*ndvi)[1], ND);
  EXPECT_EQ((*ndvi)[2], ND);
  EXPECT_EQ(band_math(scene, "b5").error(), "the raster has no band 5");
  EXPECT_EQ(band_math(scene, "b1 ^ 2").error(), "unexpected '^' in the expression");
}

TEST(RasterVisibility, ViewshedOverARidge) {
  // 10 m cells; flat ground at 200 m with a 30 m wall in column 10.
  const uint32_t w = 21, h = 5;
  std::vector<float> z(size_t(w) * h, 200.0f);
  for (uint32_t r = 0; r < h; ++r) z[r * w + 10] = 230;
  z[4 * w + 0] = -9999;
  auto dem = grid("wall", w, h, {z}, {400'000, 5'000'050, 10, -10}, data::Crs::epsg(32632), -9999.0);
  // The observer stands in column 2, row 2 at 2 m.
  auto lonlat = dem.projection.inverse(400'025, 5'000'025);
  ASSERT_TRUE(lonlat);
  auto v = viewshed(dem, 0, lonlat->first, lonlat->second, 2, 150);
  ASSERT_TRUE(v) << v.error();
  auto at = [&](uint32_t c, uint32_t r) { return (*v)[r * w + c]; };
  EXPECT_EQ(at(2, 2), 1.0f);
  EXPECT_EQ(at(3, 2), 1.0f);   // touches the observer's cell
  EXPECT_EQ(at(10, 2), 1.0f);  // the wall's face
  EXPECT_EQ(at(11, 2), 0.0f);  // behind it
  EXPECT_EQ(at(16, 2), 0.0f);  // still in its shadow: 140 m away, 2 m eye
  EXPECT_EQ(at(18, 2), ND);    // 160 m: beyond the radius
  EXPECT_EQ(at(0, 4), ND);     // a no-data target

  // Flat ground seen from 0 m: only the eight neighbours are visible.
  auto flat = viewshed(dem, 0, lonlat->first, lonlat->second, 0, 60);
  EXPECT_EQ((*flat)[2 * w + 3], 1.0f);
  EXPECT_EQ((*flat)[2 * w + 4], 0.0f);

  EXPECT_EQ(viewshed(dem, 0, lonlat->first, lonlat->second, 2, 0).error(),
            "the raster's cells or the radius have no size");
  EXPECT_EQ(viewshed(dem, 0, 0, 0, 2, 100).error(), "the observer is outside the raster");
  auto nd = dem.projection.inverse(400'005, 5'000'005);
  EXPECT_EQ(viewshed(dem, 0, nd->first, nd->second, 2, 100).error(), "the observer stands on no-data");
  EXPECT_EQ(viewshed(dem, 0, lonlat->first, lonlat->second, 2, 2'000'000).error(),
            "the radius covers too many cells; use a smaller radius");
}

TEST(RasterVisibility, LineOfSightOverTheCurvedEarth) {
  // Flat ground at 0 m along the equator, 0.2° wide (about 22 km).
  auto flat = grid("sea", 200, 2, {std::vector<float>(400, 0.0f)}, {0, 0.001, 0.001, -0.001}, data::Crs::wgs84());
  // 10 km east: the drop 10,000² / 16,989,333 = 5.89 m hides the target from 2 m.
  const double lon10 = 10'000 / (6'371'008.8 * M_PI / 180);
  auto low = line_of_sight(flat, 0, {0.0005, 0}, {0.0005 + lon10, 0}, 2, 0, 101);
  ASSERT_TRUE(low);
  EXPECT_FALSE(low->target_seen);
  EXPECT_EQ(low->samples.size(), 101u);
  EXPECT_NEAR(low->samples.back().distance, 10'000, 1e-6);
  auto high = line_of_sight(flat, 0, {0.0005, 0}, {0.0005 + lon10, 0}, 10, 0, 101);
  EXPECT_TRUE(high->target_seen);
  // From outside the raster there is no line of sight.
  EXPECT_FALSE(line_of_sight(flat, 0, {-5, 0}, {0.1, 0}, 2, 0, 50));
  // One point: one sample, seen.
  auto same = line_of_sight(flat, 0, {0.05, 0}, {0.05, 0}, 2, 0, 400);
  ASSERT_EQ(same->samples.size(), 1u);
  EXPECT_TRUE(same->target_seen);
  // Sample counts are kept within 2 … 10,000.
  EXPECT_EQ(profile_along_line(flat, 0, {{0.01, 0}, {0.02, 0}}, 0).size(), 2u);
  EXPECT_EQ(profile_along_line(flat, 0, {{0.01, 0}, {0.02, 0}}, 20'000).size(), 10'000u);
  // Bilinear between cell centres.
  auto ramp = grid("ramp", 2, 2, {{10, 20, 10, 20}}, {0, 0.001, 0.001, -0.001}, data::Crs::wgs84());
  EXPECT_NEAR(*value_at_lon_lat(ramp, 0, 0.00075, 0.0005), 12.5, 1e-6);
  EXPECT_NEAR(*value_at_lon_lat(ramp, 0, 0.0005, 0.0005), 10, 1e-9);
  // One row: no four cells around the point, so the nearest cell.
  auto strip = grid("strip", 2, 1, {{10, 20}}, {0, 0.0005, 0.001, -0.001}, data::Crs::wgs84());
  EXPECT_EQ(*value_at_lon_lat(strip, 0, 0.00125, 0), 20);
}

TEST(RasterChange, CellRule) {
  struct Case {
    const char* method;
    float before, after;
    float want;
  };
  const Case cases[] = {
      {"difference", 4, 5, 1},   {"percent", 4, 5, 25},         {"ratio", 4, 5, 1.25f},
      {"difference", 0, 5, 5},   {"percent", 0, 5, ND},         {"ratio", 0, 5, ND},
      {"difference", -1, 5, ND},  // the before band's no-data
      {"difference", 4, ND, ND}, {"ratio", 1e-30f, 1e30f, ND}, {"other", 4, 5, ND},
      {"difference", NAN, 5, ND},
  };
  for (const auto& c : cases)
    EXPECT_EQ(change_cell(c.method, c.before, c.after, -1.0), c.want) << c.method << " " << c.before;
  EXPECT_EQ(change_cell("difference", -1, 5, std::nullopt), 6.0f);
}

TEST(RasterIdw, NearestNeighboursOnly) {
  std::vector<ValuePoint> pts{{8.0, 47.0, 10}, {8.2, 47.0, 20}, {8.4, 47.0, 90}};
  geom::Extent box{7.95, 46.95, 8.45, 47.05};
  auto all = idw_interpolate(pts, box, 0.1, 2, "all");
  auto one = idw_interpolate(pts, box, 0.1, 2, "one", 1);
  ASSERT_TRUE(all && one);
  // Cell 1 (centre 8.1): equidistant from 10 and 20 → 15 with two, any one with k = 1.
  const float n1 = one->bands[0].cells[1];
  EXPECT_TRUE(n1 == 10.0f || n1 == 20.0f);
  // Cell 2 (centre 8.2) sits on a point either way.
  EXPECT_EQ(one->bands[0].cells[2], 20.0f);
  EXPECT_EQ(all->bands[0].cells[2], 20.0f);
  // Cell 0 (centre 8.0 ... well 8.0): its own point.
  EXPECT_EQ(one->bands[0].cells[0], 10.0f);
  // Cell 3 (8.3) with all three: (1/0.1² × 20 + 1/0.1² × 90 + 1/0.3² × 10) / (200 + 1/0.09).
  const double wn = 100, wf = 1 / 0.09;
  EXPECT_NEAR(all->bands[0].cells[3], (wn * 20 + wn * 90 + wf * 10) / (2 * wn + wf), 1e-3);
  auto two = idw_interpolate(pts, box, 0.1, 2, "two", 2);
  EXPECT_NEAR(two->bands[0].cells[3], 55.0, 1e-4);
}

}  // namespace raster_ops_test
}  // namespace tolvane::analysis::rasterops
