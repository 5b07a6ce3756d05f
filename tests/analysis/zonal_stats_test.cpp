#include <cmath>

#include <gtest/gtest.h>

#include "analysis/geo_fixtures.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"
#include "analysis/tools/raster/zonal_stats.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::analysis {
namespace zonal_stats_test {

using data::FieldType;
using data::Value;
using testing::rect;

// A 20 × 20 grid of 0.01° cells from 8.00 E, 47.10 N down to 46.90 N; cell
// (row, col) holds 100·row + col, cell (0, 0) is nodata and (0, 1) is NaN.
std::shared_ptr<const data::raster::RasterData> dem(std::vector<std::string> band_names) {
  std::vector<std::vector<float>> bands;
  for (size_t b = 0; b < band_names.size(); ++b) {
    std::vector<float> cells(400);
    for (int r = 0; r < 20; ++r)
      for (int c = 0; c < 20; ++c) cells[size_t(r * 20 + c)] = float(100 * r + c + 1000 * int(b));
    cells[0] = -9999;
    cells[1] = NAN;
    bands.push_back(std::move(cells));
  }
  auto r = data::raster::RasterData::from_cells("dhm", 20, 20, std::move(bands),
                                                {8.0, 47.1, 0.01, -0.01}, data::Crs::wgs84(), -9999.0,
                                                data::raster::ColourModel::grey(), "Float32");
  EXPECT_TRUE(r);
  auto shared = std::make_shared<data::raster::RasterData>(std::move(*r));
  for (size_t b = 0; b < band_names.size(); ++b) shared->bands[b].name = band_names[b];
  return shared;
}

struct Fixture {
  testing::TestProvider p;
  explicit Fixture(std::vector<std::string> bands = {"elevation"}) {
    p.rasters["dhm"] = RasterInput{dem(std::move(bands)), std::nullopt, std::nullopt};
    data::Dataset zones("Gemeinden", data::GeometryKind::Polygon, {{"Elevation_Mean", FieldType::Text, std::nullopt}});
    zones.push_feature(rect(8.0, 47.08, 8.03, 47.1), {"Nord"});        // rows 0–1, columns 0–2
    zones.push_feature(rect(8.1001, 47.0001, 8.1002, 47.0002), {"x"}); // holds no cell centre
    zones.push_feature(std::nullopt, {"leer"});
    p.layers["Gemeinden"] = zones;
  }
};

TEST(ZonalStats, CellsWhoseCentresAreInsideCount) {
  Fixture fx;
  auto r = run("zonalStats", fx.p, {{"raster", "dhm"}, {"polygons", "Gemeinden"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  std::vector<std::string> names;
  for (const auto& f : out.fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Elevation_Mean", "elevation_mean_2", "elevation_min", "elevation_max",
                                             "elevation_sum", "elevation_count", "elevation_stddev"}));
  // Counted: 2, 100, 101, 102 (nodata and NaN left out); population deviation by hand.
  const auto& a = out.features()[0].attrs;
  EXPECT_EQ(a[1], Value(76.25));
  EXPECT_EQ(a[2], Value(2.0));
  EXPECT_EQ(a[3], Value(102.0));
  EXPECT_EQ(a[4], Value(305.0));
  EXPECT_EQ(a[5], Value(int64_t{4}));
  EXPECT_NEAR(*a[6].as_float(), std::sqrt((74.25 * 74.25 + 23.75 * 23.75 + 24.75 * 24.75 + 25.75 * 25.75) / 4), 1e-9);
  const auto& tiny = out.features()[1].attrs;
  EXPECT_EQ(tiny[5], Value(int64_t{0}));
  EXPECT_TRUE(tiny[1].is_null());
  EXPECT_EQ(out.features()[2].attrs[5], Value(int64_t{0}));
  EXPECT_EQ(r->messages, (std::vector<std::string>{"Calculated zonal statistics for 3 feature(s)",
                                                   "1 feature(s) had invalid geometry",
                                                   "feature 3: missing or empty geometry"}));
}

TEST(ZonalStats, BandsStatisticsAndNames) {
  Fixture fx({"Band 1", "Band 2", "Band 3"});
  auto r = run("zonalStats", fx.p, {{"raster", "dhm"}, {"polygons", "Gemeinden"}, {"bands", "all"}, {"stats", "[mean; \"max\"]"}});
  ASSERT_TRUE(r) << r.error();
  const auto& f = r->output.dataset.fields;
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[1].name, "dhm_b1_mean");
  EXPECT_EQ(f[6].name, "dhm_b3_max");
  EXPECT_EQ(r->output.dataset.features()[0].attrs[6], Value(2102.0));
  r = run("zonalStats", fx.p, {{"raster", "dhm"}, {"polygons", "Gemeinden"}, {"bands", nlohmann::json::array({1, "1", "2"})},
                               {"prefix", " z "}, {"stats", "count"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.dataset.fields[1].name, "z_b1_count");
  EXPECT_EQ(r->output.dataset.fields.size(), 3u);

  struct Case {
    nlohmann::json extra;
    const char* error;
  } cases[] = {
      {{{"stats", ""}}, "stats parameter cannot be empty string"},
      {{{"stats", "[]"}}, "stats parameter cannot be empty brackets"},
      {{{"stats", "mean,,max"}}, "stats selection contains an empty statistic entry"},
      {{{"stats", "Median"}}, "unknown statistic 'median': choose from mean, min, max, sum, count, stddev, or all"},
      {{{"bands", nlohmann::json::array()}}, "bands array cannot be empty"},
      {{{"bands", true}}, "bands must be a number, string, or array of numbers/strings"},
      {{{"bands", "4"}}, "band index 4 is invalid: raster has bands 1 to 3"},
      {{{"bands", "1.5"}}, "band numbers must be integers, not decimals"},
      {{{"raster", "nope"}}, "no raster layer named 'nope'"},
      {{{"raster", ""}}, "parameter 'raster' is required"},
  };
  for (const auto& c : cases) {
    nlohmann::json params = {{"raster", "dhm"}, {"polygons", "Gemeinden"}};
    for (const auto& [k, v] : c.extra.items()) params[k] = v;
    auto e = gp_tools::zonal_stats(fx.p, params);
    ASSERT_FALSE(e) << c.error;
    EXPECT_EQ(e.error(), c.error);
  }
  data::Dataset pts("Punkte", data::GeometryKind::Point, {});
  fx.p.layers["Punkte"] = pts;
  auto e = run("zonalStats", fx.p, {{"raster", "dhm"}, {"polygons", "Punkte"}});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "layer 'Punkte' is Point data; zonal statistics needs polygon geometries");
}

TEST(ZonalStats, ManyZonesOnWorkersKeepTheirOrder) {
  // 380 one-cell zones (enough for several workers), in a shuffled selection order.
  Fixture fx;
  data::Dataset cells("Zellen", data::GeometryKind::Polygon, {});
  for (int r = 1; r < 20; ++r)
    for (int c = 0; c < 20; ++c)
      cells.push_feature(rect(8.0 + c * 0.01 + 0.002, 47.1 - (r + 1) * 0.01 + 0.002, 8.0 + (c + 1) * 0.01 - 0.002,
                              47.1 - r * 0.01 - 0.002),
                         {});
  std::vector<uint64_t> order;
  for (uint64_t i = 0; i < cells.size(); ++i) order.push_back((i * 7) % cells.size());
  fx.p.layers["Zellen"] = cells;
  fx.p.selections["Zellen"] = order;
  auto r = run("zonalStats", fx.p, {{"raster", "dhm"}, {"polygons", "Zellen"}, {"stats", "sum"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->output.dataset.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    int row = int(order[i] / 20) + 1, col = int(order[i] % 20);
    EXPECT_EQ(r->output.dataset.features()[i].attrs[0], Value(double(100 * row + col))) << i;
  }
}

}  // namespace zonal_stats_test
}  // namespace tolvane::analysis
