#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"
#include "analysis/tools/features/xy_table_to_point.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;

TEST(CoordinateValue, NumbersAndDecimalCommas) {
  EXPECT_EQ(coordinate_value(Value("1,234")), 1.234);
  EXPECT_EQ(coordinate_value(Value(" -73.98 ")), -73.98);
  EXPECT_EQ(coordinate_value(Value(int64_t{7})), 7.0);
  EXPECT_FALSE(coordinate_value(Value("1,234.5")));
  EXPECT_FALSE(coordinate_value(Value("1.234,5")));
  EXPECT_FALSE(coordinate_value(Value(true)));
  EXPECT_FALSE(coordinate_value(Value(NAN)));
}

std::string cs2cs_inverse(double x, double y) {
  char cmd[256];
  std::snprintf(cmd, sizeof cmd, "echo '%.3f %.3f' | cs2cs -f '%%.9f' EPSG:2263 +to EPSG:4326 2>/dev/null", x, y);
  std::string out;
  if (FILE* p = popen(cmd, "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(XyTableToPoint, PlacesRowsAndKeepsTheRest) {
  data::Dataset ds("Stationen", data::GeometryKind::Table,
                   {{"name", FieldType::Text, std::nullopt}, {"lon", FieldType::Text, std::nullopt},
                    {"lat", FieldType::Double, std::nullopt}});
  ds.push_feature(std::nullopt, {"Zürich HB", "8,5402", 47.3782});
  ds.push_feature(std::nullopt, {"außerhalb", "200", 10.0});
  ds.push_feature(std::nullopt, {"ohne", "abc", 1.0});
  testing::TestProvider p;
  p.layers["Stationen"] = ds;
  auto r = run("xyTableToPoint", p, {{"input", "Stationen"}, {"x", " lon "}, {"y", "lat"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Stationen_Points");
  EXPECT_EQ(out.geometry_type, data::GeometryKind::Point);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(std::get<data::Point>(*out.features()[0].geometry), (data::Point{8.5402, 47.3782}));
  EXPECT_FALSE(out.features()[1].geometry);
  EXPECT_EQ(out.features()[2].attrs[0], Value("ohne"));
  EXPECT_EQ(r->messages, (std::vector<std::string>{
                             "XY Table To Point: 1 points",
                             "2 of 3 rows have no usable coordinates; they are in the table without a point"}));
}

TEST(XyTableToPoint, ProjectedRowsAndErrors) {
  // State Plane New York Long Island (US feet): Empire State Building area.
  data::Dataset ds("nyc", data::GeometryKind::Table,
                   {{"X", FieldType::Double, std::nullopt}, {"Y", FieldType::Double, std::nullopt}});
  ds.push_feature(std::nullopt, {988000.0, 211000.0});
  testing::TestProvider p;
  p.layers["nyc"] = ds;
  EXPECT_EQ(run("xyTableToPoint", p, {{"input", "nyc"}, {"x", "X"}, {"y", "Y"}}).error(),
            "nyc: the coordinates aren't in EPSG:4326: give their coordinate system (\"crs\", such as EPSG:2263) to "
            "place them");
  auto r = run("xyTableToPoint", p, {{"input", "nyc"}, {"x", "X"}, {"y", "Y"}, {"crs", "EPSG:2263"}});
  ASSERT_TRUE(r) << r.error();
  auto pt = std::get<data::Point>(*r->output.dataset.features()[0].geometry);
  double lon = 0, lat = 0;
  auto ref = cs2cs_inverse(988000.0, 211000.0);
  ASSERT_EQ(std::sscanf(ref.c_str(), "%lf %lf", &lat, &lon), 2) << ref;  // EPSG:4326 answers latitude first
  EXPECT_NEAR(pt.x, lon, 1e-7);
  EXPECT_NEAR(pt.y, lat, 1e-7);

  data::Dataset words("words", data::GeometryKind::Table,
                      {{"a", FieldType::Text, std::nullopt}, {"b", FieldType::Text, std::nullopt}});
  words.push_feature(std::nullopt, {"north", "south"});
  p.layers["words"] = words;
  EXPECT_EQ(run("xyTableToPoint", p, {{"input", "words"}, {"x", "a"}, {"y", "b"}}).error(),
            "words: no row has numbers in both 'a' and 'b'");
  EXPECT_EQ(run("xyTableToPoint", p, {{"input", "words"}, {"x", "a"}, {"y", "c"}}).error(), "no field named 'c'");
}

}  // namespace
}  // namespace tolvane::analysis
