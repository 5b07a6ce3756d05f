// Routes over a line layer: joined ends, snapping, costs, the omitted-segment
// note and the failures. Lengths are checked against GeodSolve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "analysis/network/route.hpp"

namespace tolvane::analysis::network {
namespace {

using data::FieldType;
using data::Value;

data::Geometry line(std::vector<data::Point> pts) { return data::MultiLineString{{std::move(pts)}}; }

// GeodSolve's distance in metres; none when GeographicLib's tools are missing.
std::optional<double> geodsolve(double lon1, double lat1, double lon2, double lat2) {
  char cmd[256];
  std::snprintf(cmd, sizeof cmd, "echo '%.10f %.10f %.10f %.10f' | GeodSolve -i -p 9 2>/dev/null", lat1, lon1, lat2,
                lon2);
  std::optional<double> out;
  if (FILE* p = popen(cmd, "r")) {
    double a, b, s;
    if (std::fscanf(p, "%lf %lf %lf", &a, &b, &s) == 3) out = s;
    pclose(p);
  }
  return out;
}

// Streets of Zürich's old town: a direct but slow lane (cost 5) and a
// two-leg detour on quick streets.
data::Dataset streets() {
  data::Dataset ds("Strassen", data::GeometryKind::Polyline, {{"zeit", FieldType::Text, std::nullopt}});
  ds.push_feature(line({{8.5400, 47.3700}, {8.5450, 47.3700}}), {Value("5")});            // 0: slow lane
  ds.push_feature(line({{8.5400, 47.3700}, {8.5425, 47.3720}}), {Value(" 1 ")});          // 1
  ds.push_feature(line({{8.5425, 47.3720}, {8.5450, 47.3700}}), {Value()});               // 2: no value, factor 1
  ds.push_feature(line({{8.5450, 47.3700}, {8.5470, 47.3700}, {8.5490, 47.3700}}), {Value("")});  // 3
  ds.push_feature(line({{8.6, 47.4}, {8.61, 47.4}}), {Value("2.5")});                      // 4: elsewhere
  return ds;
}

TEST(NetworkRoute, ShortestByLengthOrCost) {
  auto ds = streets();
  const std::vector<size_t> all{0, 1, 2, 3, 4};
  auto plain = route_on_network(ds, all, {8.5400, 47.3700}, {8.5490, 47.3700}, std::nullopt, 100);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->features, (std::vector<size_t>{0, 3}));  // feature 3's two segments listed once
  EXPECT_EQ(plain->points.size(), 4u);
  if (auto ref = geodsolve(8.5400, 47.37, 8.5490, 47.37)) {
    // Along one parallel the path is a hair longer than the geodesic.
    EXPECT_NEAR(plain->length, *ref, 0.01);
  }
  EXPECT_EQ(plain->cost, plain->length);

  auto costed = route_on_network(ds, all, {8.5400, 47.3700}, {8.5450, 47.3700}, size_t{0}, 100);
  ASSERT_TRUE(costed) << costed.error();
  EXPECT_EQ(costed->features, (std::vector<size_t>{1, 2}));
  if (auto a = geodsolve(8.54, 47.37, 8.5425, 47.372), b = geodsolve(8.5425, 47.372, 8.545, 47.37); a && b) {
    EXPECT_NEAR(costed->length, *a + *b, 1e-3);
  }

  // Without features 1 and 2 (a definition query), the slow lane it is.
  auto narrowed = route_on_network(ds, {0, 3}, {8.5400, 47.3700}, {8.5450, 47.3700}, size_t{0}, 100);
  EXPECT_EQ(narrowed->features, std::vector<size_t>{0});
  EXPECT_NEAR(narrowed->cost, 5 * narrowed->length, 1e-6);
}

TEST(NetworkRoute, SnappingAndJoins) {
  auto ds = streets();
  const std::vector<size_t> all{0, 1, 2, 3, 4};
  // Both ends inside the slow lane's one segment: straight between them.
  auto inside = route_on_network(ds, all, {8.5410, 47.37001}, {8.5430, 47.36999}, std::nullopt, 50);
  ASSERT_TRUE(inside) << inside.error();
  ASSERT_EQ(inside->points.size(), 2u);
  EXPECT_NEAR(inside->points[0].first, 8.5410, 1e-9);
  EXPECT_NEAR(inside->points[0].second, 47.37, 1e-9);
  EXPECT_EQ(inside->features, std::vector<size_t>{0});
  // The same point twice inside a segment: two points, length 0.
  auto twice = route_on_network(ds, all, {8.5410, 47.37}, {8.5410, 47.37}, std::nullopt, 50);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->points.size(), 2u);
  EXPECT_EQ(twice->length, 0);
  // One existing node: one point.
  auto node = route_on_network(ds, all, {8.5400, 47.37}, {8.5400, 47.37}, std::nullopt, 50);
  EXPECT_EQ(node->points.size(), 1u);

  // Ends that round to the same 1e-7 degree join; 2e-7 apart they do not.
  data::Dataset near("n", data::GeometryKind::Polyline, {});
  near.push_feature(line({{10.0, 50.0}, {10.00000001, 50.00000001}}), {});
  near.push_feature(line({{10.00000004, 50.00000002}, {10.001, 50.0}}), {});
  near.push_feature(line({{10.0000002, 50.0}, {10.0005, 50.001}}), {});
  EXPECT_TRUE(route_on_network(near, {0, 1}, {10.0, 50.0}, {10.001, 50.0}, std::nullopt, 1));
  data::Dataset apart("a", data::GeometryKind::Polyline, {});
  apart.push_feature(line({{10.0, 50.0}, {10.0001, 50.0}}), {});
  apart.push_feature(line({{10.0001002, 50.0}, {10.001, 50.0}}), {});
  EXPECT_EQ(route_on_network(apart, {0, 1}, {10.0, 50.0}, {10.001, 50.0}, std::nullopt, 0).error(),
            "the two points aren't connected by the network");

  EXPECT_EQ(route_on_network(ds, all, {8.52, 47.37}, {8.549, 47.37}, std::nullopt, 1000).error(),
            "a route end is more than 1.0 km from the network");
  // Longitude 200 is not refused; it is snapped like any other point.
  EXPECT_EQ(route_on_network(ds, all, {200, 47.37}, {8.549, 47.37}, std::nullopt, 5).error(),
            "a route end is more than 5 m from the network");
}

TEST(NetworkRoute, Failures) {
  auto ds = streets();
  const std::vector<size_t> all{0, 1, 2, 3, 4};
  EXPECT_EQ(route_on_network(ds, all, {8.54, 47.37}, {8.549, 47.37}, std::nullopt, INFINITY).error(),
            "the snap distance must be finite");
  EXPECT_EQ(route_on_network(ds, all, {8.54, 90.5}, {8.549, 47.37}, std::nullopt, 10).error(),
            "a route end has invalid coordinates");
  EXPECT_EQ(route_on_network(ds, {}, {8.54, 47.37}, {8.549, 47.37}, std::nullopt, 10).error(),
            "the layer has no lines");
  // A cost of 0, -3 or false leaves a feature out.
  data::Dataset gated("gated", data::GeometryKind::Polyline, {{"c", FieldType::Integer, std::nullopt}});
  gated.push_feature(line({{7.0, 46.0}, {7.01, 46.0}}), {Value(0)});
  gated.push_feature(line({{7.01, 46.0}, {7.02, 46.0}}), {Value(false)});
  EXPECT_EQ(route_on_network(gated, {0, 1}, {7.0, 46.0}, {7.02, 46.0}, size_t{0}, 10).error(),
            "the layer has no lines");
  data::Dataset broken("Wege", data::GeometryKind::Polyline, {});
  broken.push_feature(line({{7.0, 46.0}, {7.0, 95.0}}), {});
  EXPECT_EQ(route_on_network(broken, {0}, {7.0, 46.0}, {7.0, 46.1}, std::nullopt, 10).error(),
            "no usable network remains; 1 segments with invalid coordinates were omitted from 'Wege'");
  auto ds2 = streets();
  ds2.push_feature(line({{8.54, 47.37}, {NAN, 47.37}}), {Value()});
  auto route = route_on_network(ds2, {0, 1, 2, 3, 4, 5}, {8.54, 47.37}, {8.61, 47.4}, std::nullopt, 10);
  EXPECT_EQ(route.error(),
            "the two points aren't connected by the network; 1 segments with invalid coordinates were omitted from "
            "'Strassen'");
}

}  // namespace
}  // namespace tolvane::analysis::network
