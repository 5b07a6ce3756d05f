#include <cmath>
#include <cstdio>
#include <limits>

#include <gtest/gtest.h>

#include "analysis/geo_fixtures.hpp"
#include "analysis/geo_reference.hpp"
#include "analysis/near/closest_points.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace {

using data::Geometry;
using data::MultiLineString;
using data::Point;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ClosestPoints, PointsLinesAndInvalidCoordinates) {
  // Nothing valid on one side gives no pair.
  EXPECT_FALSE(near::closest_points(Geometry(data::MultiPolygon{}), Geometry(Point{8, 47})));
  EXPECT_FALSE(near::closest_points(Geometry(MultiLineString{{{{kNaN, 1}, {600, 2}}}}), Geometry(Point{8, 47})));
  auto none = near::closest_distance(Geometry(data::MultiPoint{}), Geometry(Point{8, 47}));
  EXPECT_FALSE(none.ok);

  // The same point twice.
  auto same = near::closest_distance(Geometry(Point{8.5, 47.4}), Geometry(Point{8.5, 47.4}));
  ASSERT_TRUE(same.ok);
  EXPECT_NEAR(same.metres, 0, 1e-6);

  // A point 1 km east of a meridian, reached by the geodesic that leaves the
  // meridian at right angles: its foot is (8, 47) and the distance 1000 m.
  auto out = testing::shell("echo 47 8 90 1000 | GeodSolve -p 9 2>/dev/null");
  double lat = 0, lon = 0;
  if (std::sscanf(out.c_str(), "%lf %lf", &lat, &lon) != 2) GTEST_SKIP() << "GeographicLib tools not installed";
  const Geometry meridian(MultiLineString{{{{8.0, 46.9}, {8.0, 46.95}, {8.0, 47.1}}}});
  auto pair = near::closest_points(Geometry(Point{lon, lat}), meridian);
  ASSERT_TRUE(pair);
  EXPECT_NEAR(pair->first.x, lon, 1e-9);
  EXPECT_NEAR(pair->second.x, 8.0, 1e-8);  // about a millimetre
  EXPECT_NEAR(pair->second.y, 47.0, 1e-7);
  auto d = near::closest_distance(Geometry(Point{lon, lat}), meridian);
  ASSERT_TRUE(d.ok);
  EXPECT_NEAR(d.metres, 1000, 0.01);
  // Past the line's end the pair is clamped to the end vertex.
  auto end = near::closest_points(Geometry(Point{8.0, 47.3}), meridian);
  ASSERT_TRUE(end);
  EXPECT_NEAR(end->second.y, 47.1, 1e-9);

  // A longitude of 600 is no coordinate and splits the line: (11, 0) is not on it.
  const Geometry broken(MultiLineString{{{{10, 0}, {600, 0}, {12, 0}}}});
  auto gap = near::closest_distance(Geometry(Point{11, 0}), broken);
  ASSERT_TRUE(gap.ok);
  auto ref = testing::geodsolve_distances({{11, 0, 10, 0}});
  ASSERT_EQ(ref.size(), 1u);
  EXPECT_NEAR(gap.metres, ref[0], 0.01);
}

TEST(ClosestPoints, RingsAndTheAntimeridian) {
  // Across the antimeridian the plane sits between the two, no detour round the globe.
  auto d = near::closest_distance(Geometry(Point{179.9, -16.5}), Geometry(Point{-179.9, -16.5}));
  auto ref = testing::geodsolve_distances({{179.9, -16.5, -179.9, -16.5}});
  if (ref.empty()) GTEST_SKIP() << "GeographicLib tools not installed";
  ASSERT_TRUE(d.ok);
  EXPECT_NEAR(d.metres, ref[0], 0.01);
  EXPECT_LT(d.metres, 25'000);

  // The closing edge of a ring counts: the point lies off the edge from the
  // last vertex back to the first, at the ring's west side (a meridian).
  const Geometry square = testing::rect(8.0, 47.0, 8.2, 47.2);
  auto out = testing::shell("echo 47.1 8 270 500 | GeodSolve -p 9 2>/dev/null");
  double lat = 0, lon = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%lf %lf", &lat, &lon), 2);
  auto pair = near::closest_points(Geometry(Point{lon, lat}), square);
  ASSERT_TRUE(pair);
  EXPECT_NEAR(pair->second.x, 8.0, 1e-8);  // about a millimetre
  EXPECT_NEAR(pair->second.y, 47.1, 1e-7);
  EXPECT_NEAR(near::closest_distance(Geometry(Point{lon, lat}), square).metres, 500, 0.01);
}

TEST(ClosestPoints, NearFindsTheNeighbourAcrossTheAntimeridian) {
  testing::TestProvider p;
  data::Dataset islands("Inseln", data::GeometryKind::Point, {{"name", data::FieldType::Text, std::nullopt}});
  islands.push_feature(Geometry(Point{179.95, -16.5}), {"Vanua Levu"});
  p.layers["Inseln"] = islands;
  data::Dataset harbours("Häfen", data::GeometryKind::Point, {});
  harbours.push_feature(Geometry(Point{179.0, -16.5}), {});
  harbours.push_feature(Geometry(Point{-179.95, -16.5}), {});
  p.layers["Häfen"] = harbours;
  auto r = run("near", p, {{"input", "Inseln"}, {"near", "Häfen"}, {"units", "Meters"}});
  ASSERT_TRUE(r) << r.error();
  const auto& a = r->output.dataset.features()[0].attrs;
  EXPECT_EQ(a[1], data::Value(int64_t{2}));
  auto ref = testing::geodsolve_distances({{179.95, -16.5, -179.95, -16.5}});
  if (ref.empty()) GTEST_SKIP() << "GeographicLib tools not installed";
  EXPECT_NEAR(*a[2].as_float(), ref[0], 0.01);
  EXPECT_NEAR(*a[3].as_float(), -179.95, 1e-9);
  EXPECT_NEAR(*a[4].as_float(), -16.5, 1e-9);
}

}  // namespace
}  // namespace tolvane::analysis
