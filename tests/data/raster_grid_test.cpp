// The raster grid model: construction checks, band statistics, bounds in
// degrees (hand arithmetic), cell lookup and placing unreferenced rasters.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "data/raster/cells.hpp"
#include "data/raster/raster_data.hpp"
#include "data/raster/resample.hpp"

namespace tolvane::data::raster {
namespace {

std::expected<RasterData, DataError> grid(uint32_t w, uint32_t h, GeoTransform t, Crs crs = Crs::wgs84(),
                                          std::optional<double> nodata = std::nullopt) {
  std::vector<float> cells(size_t{w} * h);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<float>(i % 5);
  return RasterData::from_cells("g", w, h, {cells}, t, crs, nodata, ColourModel::grey(), "Float32");
}

TEST(RasterGrid, ConstructionErrors) {
  EXPECT_EQ(RasterData::from_cells("x", 0, 3, {{}}, {}, Crs::wgs84(), {}, {}, "UInt8").error().fmt(),
            "the raster has no pixels");
  EXPECT_EQ(RasterData::from_cells("x", 2, 2, {{1, 2, 3}}, {}, Crs::wgs84(), {}, {}, "UInt8").error().fmt(),
            "band sizes don't match the raster size");
  EXPECT_EQ(grid(2, 2, {0, 0, 0, -1}).error().fmt(), "the raster has no usable georeferencing");
  EXPECT_EQ(grid(2, 2, {0, std::nan(""), 1, -1}).error().fmt(), "the raster has no usable georeferencing");
  auto nan_nodata = grid(2, 2, {0, 1, 1, -1}, Crs::wgs84(), std::numeric_limits<double>::infinity());
  ASSERT_TRUE(nan_nodata);
  EXPECT_FALSE(nan_nodata->nodata);
  EXPECT_EQ(not_enough_memory(300, 20).fmt(), "not enough memory for a 300 \u00d7 20 raster");
  EXPECT_FALSE(alloc_cells_filled(UINT64_MAX / 2, 4, 0.0f));
}

TEST(RasterGrid, BandStatistics) {
  auto s = BandStats::compute({0, 1, 2, 2, NAN, -9999}, -9999.0f);
  EXPECT_EQ(s.count, 4u);
  EXPECT_EQ(s.min, 0);
  EXPECT_EQ(s.max, 2);
  EXPECT_DOUBLE_EQ(s.mean, 1.25);
  EXPECT_DOUBLE_EQ(s.std_dev, std::sqrt(9.0 / 4 - 1.5625));
  ASSERT_TRUE(s.distinct);
  EXPECT_EQ(*s.distinct, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(s.histogram[0], 1u);
  EXPECT_EQ(s.histogram[128], 1u);  // round(1 x 127.5) = 128
  EXPECT_EQ(s.histogram[255], 2u);

  EXPECT_FALSE(BandStats::compute({1.5f, 2}, {}).distinct);
  std::vector<float> many(257);
  for (int i = 0; i < 257; ++i) many[i] = static_cast<float>(i * 1000 - 100000);
  EXPECT_FALSE(BandStats::compute(many, {}).distinct);
  many.pop_back();
  EXPECT_EQ(BandStats::compute(many, {}).distinct->size(), 256u);
  auto flat = BandStats::compute({7, 7, 7}, {});
  EXPECT_EQ(flat.histogram[0], 3u);
  auto empty = BandStats::compute({NAN, 5}, 5.0f);
  EXPECT_EQ(empty.count, 0u);
  EXPECT_TRUE(empty.histogram.empty());
  EXPECT_FALSE(empty.distinct);
}

TEST(RasterGrid, BoundsInDegrees) {
  struct Case {
    GeoTransform t;
    uint32_t w;
    double west, east;
  } cases[] = {
      {{0, 90, 1, -1}, 360, -180, 180},    // stored 0..360
      {{170, 10, 1, -1}, 20, -180, 180},   // crosses 180: kept whole
      {{190, 10, 1, -1}, 10, -170, -160},  // shifted by a turn
      {{-73.5, 45.7, 0.01, -0.01}, 30, -73.5, -73.2},
  };
  for (const auto& c : cases) {
    auto r = grid(c.w, 10, c.t);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_NEAR(r->bounds[0], c.west, 1e-9);
    EXPECT_NEAR(r->bounds[2], c.east, 1e-9);
  }
  // Web Mercator reaching past the poles stays within ±90.
  auto m = grid(10, 10, {-20037508.34, 30000000, 4007501.668, -6000000}, Crs::web_mercator());
  ASSERT_TRUE(m);
  EXPECT_LE(m->bounds[3], 90.0);
  EXPECT_GE(m->bounds[1], -90.0);
  EXPECT_NEAR(m->bounds[0], -180.0, 1e-6);
  // A single cell: its corners.
  auto one = grid(1, 1, {10, 20, 0.5, -0.25});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->bounds, (std::array<double, 4>{10, 19.75, 10.5, 20}));
}

TEST(RasterGrid, CellLookupWrapsGlobalGrids) {
  auto r = grid(360, 180, {0, 90, 1, -1});
  ASSERT_TRUE(r);
  auto c = r->cell_at_lon_lat(-10, 0.5);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->first, 350u);
  EXPECT_EQ(c->second, 89u);
  EXPECT_FALSE(r->cell_at_lon_lat(10, 95));
}

TEST(RasterGrid, PlacingAndUnreferencing) {
  auto r = grid(200, 100, {500000, 4600000, 30, -30}, Crs::epsg(32633));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->place_in_box(0, 0, 10, 10).error().fmt(), "only a raster with no coordinates can be placed");
  auto u = RasterData::to_unreferenced(std::move(*r));
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->georeferenced);
  EXPECT_EQ(u->crs, Crs::wgs84());
  EXPECT_DOUBLE_EQ(u->origin_x, -0.5);
  EXPECT_DOUBLE_EQ(u->origin_y, 0.25);
  EXPECT_DOUBLE_EQ(u->cell_width, 0.005);
  EXPECT_EQ(u->place_in_box(5, 0, 5, 10).error().fmt(), "the box is [5, 0, 5, 10]");
  ASSERT_TRUE(u->place_in_box(0, 0, 10, 10));
  EXPECT_DOUBLE_EQ(u->cell_width, 0.05);
  EXPECT_DOUBLE_EQ(u->cell_height, -0.1);
  EXPECT_EQ(u->bounds, (std::array<double, 4>{0, 0, 10, 10}));
}

TEST(RasterGrid, ResampleNorthUp) {
  // A grid turned by 90 degrees: columns run south, rows run east.
  std::vector<float> cells = {1, 2, 3, 4, 5, 6};  // 3 x 2
  auto r = resample_north_up({cells}, 3, 2, {100, 0, 10, 200, -10, 0}, 1000);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->width, 2u);
  EXPECT_EQ(r->height, 3u);
  EXPECT_EQ(r->bands[0], (std::vector<float>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(resample_north_up({cells}, 3, 2, {0, 1, 1, 0, 1, 1}, 1000).error().fmt(),
            "the raster has no usable georeferencing");
}

}  // namespace
}  // namespace tolvane::data::raster
