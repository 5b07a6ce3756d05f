#include <cmath>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "analysis/geo_fixtures.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;

struct Fixture {
  testing::TestProvider p;
  Fixture() {
    data::Dataset wells("Brunnen", data::GeometryKind::Point, {{"ph", FieldType::Double, std::nullopt}});
    wells.push_feature(data::Point{8.0, 47.0}, {10.0});
    wells.push_feature(data::Point{8.2, 47.0}, {"20"});
    wells.push_feature(data::Point{8.1, 47.2}, {Value()});  // no value: passed over
    p.layers["Brunnen"] = wells;
  }
};

TEST(IdwInterpolation, WeightsFallWithTheSquareOfDistance) {
  Fixture fx;
  auto r = run("idwInterpolation", fx.p,
               {{"input", "Brunnen"}, {"field", "ph"}, {"extent", "7.975, 46.975, 8.225, 47.025"}, {"pixelSize", 0.05}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->output.kind, ToolResultOutput::Kind::Outputs);
  ASSERT_EQ(r->output.items.size(), 1u);
  const auto& item = r->output.items[0];
  EXPECT_EQ(item.raster_name, "Brunnen_ph_idw");
  EXPECT_EQ(item.raster_file, "Brunnen_ph_idw.tif");
  EXPECT_EQ(r->messages, std::vector<std::string>{"IDW Interpolation: 5 × 1 cells from 2 points"});

  // Read back independently with GDAL: five cells along 47.0 N, centres 8.00 … 8.20.
  testing::Scratch scratch;
  auto path = scratch.path("idw.tif");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(item.geotiff.data()),
                                              std::streamsize(item.geotiff.size()));
  if (!testing::have_program("gdallocationinfo")) GTEST_SKIP() << "GDAL tools not installed";
  auto value_at = [&](int col) {
    auto out = testing::shell("gdallocationinfo -valonly " + path + " " + std::to_string(col) + " 0");
    return std::stod(out);
  };
  // Equal distances average; at 8.05 the weights are 1 and (0.05/0.15)² = 1/9: (10 + 20/9) / (10/9) = 11.
  EXPECT_NEAR(value_at(0), 10, 1e-5);
  EXPECT_NEAR(value_at(1), 11, 1e-5);
  EXPECT_NEAR(value_at(2), 15, 1e-5);
  EXPECT_NEAR(value_at(4), 20, 1e-5);
  auto info = testing::shell("gdalinfo " + path);
  EXPECT_NE(info.find("Size is 5, 1"), std::string::npos) << info;
  auto at = info.find("Origin = (");
  ASSERT_NE(at, std::string::npos) << info;
  double ox = 0, oy = 0;
  ASSERT_EQ(std::sscanf(info.c_str() + at, "Origin = (%lf,%lf)", &ox, &oy), 2);
  EXPECT_NEAR(ox, 7.975, 1e-12);
  EXPECT_NEAR(oy, 47.025, 1e-12);
  EXPECT_NE(info.find("Pixel Size = (0.050000000000000,-0.050000000000000)"), std::string::npos) << info;
}

TEST(IdwInterpolation, BoxesAndErrors) {
  Fixture fx;
  // Both points on one parallel: the box grows by 0.01° each way in y, 5 % (0.01°) in x.
  auto r = run("idwInterpolation", fx.p, {{"input", "Brunnen"}, {"field", "ph"}, {"pixelSize", "0.01"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->messages[0], "IDW Interpolation: 22 × 2 cells from 2 points");
  struct Case {
    nlohmann::json extra;
    const char* error;
  } cases[] = {
      {{{"extent", "1,2,3"}}, "the extent is xmin,ymin,xmax,ymax"},
      {{{"pixelSize", 0}}, "the pixel size must be more than zero"},
      {{{"power", "steil"}}, "the distance coefficient must be a number"},
      {{{"power", -1}}, "the distance coefficient must be zero or more"},
      {{{"field", "tiefe"}}, "no field named 'tiefe'"},
  };
  for (const auto& c : cases) {
    nlohmann::json params = {{"input", "Brunnen"}, {"field", "ph"}};
    for (const auto& [k, v] : c.extra.items()) params[k] = v;
    auto e = run("idwInterpolation", fx.p, params);
    ASSERT_FALSE(e) << c.error;
    EXPECT_EQ(e.error(), c.error);
  }
  fx.p.selections["Brunnen"] = {0};
  auto e = run("idwInterpolation", fx.p, {{"input", "Brunnen"}, {"field", "ph"}});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "interpolation needs at least two points with values");
}

}  // namespace
}  // namespace tolvane::analysis
