#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "geom/geodesic.hpp"

namespace tolvane::geom {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Geodesic, DistancesAndPaths) {
  EXPECT_DOUBLE_EQ(haversine_distance(0, 0, 180, 0), std::numbers::pi * 6371008.8);
  EXPECT_EQ(haversine_distance(3, 4, 3, 4), 0);
  // One degree of longitude on the equator of the WGS84 ellipsoid.
  EXPECT_NEAR(geodesic_distance(0, 0, 1, 0), 111319.49079327357, 1e-6);
  EXPECT_TRUE(std::isnan(geodesic_distance(0, kNaN, 1, 0)));
  auto inv = geodesic_inverse(0, 0, 0, 1);
  EXPECT_NEAR(inv.azimuth1, 0, 1e-9);
  EXPECT_NEAR(inv.distance, 110574.38855779878, 1e-6);

  std::vector<LonLat> one = {{1, 1}};
  EXPECT_EQ(geodesic_path_length(one), 0);
  EXPECT_TRUE(std::signbit(geodesic_path_length(one)));
  EXPECT_EQ(haversine_path_length(one), 0);
  std::vector<LonLat> bad = {{0, 0}, {1, kNaN}, {2, 0}, {3, 0}};
  EXPECT_TRUE(std::isnan(geodesic_path_length(bad)));
  std::vector<LonLat> path = {{0, 0}, {1, 0}, {2, 0}};
  EXPECT_NEAR(geodesic_path_length(path), 2 * 111319.49079327357, 1e-5);
}

TEST(Geodesic, DestinationsStayContinuous) {
  auto east = geodesic_destination(179, 0, 90, 300000);
  EXPECT_GT(east.lon, 180);
  EXPECT_NEAR(east.lat, 0, 1e-9);
  auto back = geodesic_destination(0, 0, 90, -111319.49079327357);
  EXPECT_NEAR(back.lon, -1, 1e-9);
  auto inf = geodesic_destination(0, 0, 90, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(inf.lon) && std::isnan(inf.lat));
  auto off = offset_point({10, 10}, kNaN, 5);
  EXPECT_TRUE(std::isnan(off.lon) && std::isnan(off.lat));
  auto d = geodesic_direct(0, 0, 0, 110574.38855779878);
  EXPECT_NEAR(d.lat, 1, 1e-9);
  EXPECT_EQ(wrap_degrees(190), -170);
  EXPECT_EQ(wrap_degrees(180), -180);
  EXPECT_EQ(wrap_degrees(kNaN), 0);
}

TEST(Geodesic, InterpolationAndCentroid) {
  auto anti = great_circle_interpolate(0, 0, 180, 0, 0.5);
  EXPECT_EQ(anti.lon, 90);
  EXPECT_EQ(anti.lat, 0);
  auto same = great_circle_interpolate(5, 5, 5, 5, 0.3);
  EXPECT_EQ(same.lon, 5);
  auto mid = great_circle_interpolate(0, 0, 90, 0, 0.5);
  EXPECT_NEAR(mid.lon, 45, 1e-9);
  EXPECT_NEAR(mid.lat, 0, 1e-9);

  std::vector<LonLat> opposite = {{0, 0}, {180, 0}};
  EXPECT_FALSE(spherical_centroid(opposite));
  EXPECT_FALSE(spherical_centroid({}));
  std::vector<LonLat> pts = {{10, 0}, {kNaN, 3}, {20, 0}};
  auto c = spherical_centroid(pts);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->lon, 15, 1e-9);
}

TEST(Geodesic, RingAreas) {
  std::vector<LonLat> ccw = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<LonLat> cw = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
  auto a = ring_area_and_length(ccw);
  auto b = ring_area_and_length(cw);
  EXPECT_NEAR(a.area, 12308778361.469, 1);  // one degree square at the equator
  EXPECT_NEAR(a.area, b.area, 1e-3);
  EXPECT_NEAR(a.perimeter, b.perimeter, 1e-6);

  std::vector<LonLat> two = {{0, 0}, {1, 0}};
  auto t = ring_area_and_length(two);
  EXPECT_NEAR(t.perimeter, 2 * 111319.49079327357, 1e-5);
  EXPECT_EQ(t.area, 0);
  std::vector<LonLat> nan = {{0, 0}, {1, kNaN}, {1, 1}};
  EXPECT_TRUE(std::isnan(ring_area_and_length(nan).area));

  // A ring along a full parallel winds round the globe: the authalic sphere
  // measures it (authalic latitudes sit slightly below geodetic ones).
  std::vector<LonLat> band = {{-180, 0}, {180, 0}, {180, 10}, {-180, 10}};
  auto w = ring_area_and_length(band);
  double sphere_band = 2 * std::numbers::pi * 40589732499314.76 * std::sin(10 * std::numbers::pi / 180);
  EXPECT_NEAR(w.area / sphere_band, 1, 0.01);
  EXPECT_LT(w.area, sphere_band);
  EXPECT_NEAR(w.perimeter, 2 * haversine_distance(-180, 0, 180, 0) + haversine_distance(180, 0, 180, 10) * 2, 1e-6);

  // A ring enclosing more than a hemisphere takes the complement: a band from
  // 60S to 60N over 350 degrees of longitude. Reference: GeographicLib's
  // Planimeter -s over the same ring, counter-clockwise.
  std::vector<LonLat> big = {{0, -60},  {90, -60}, {180, -60}, {270, -60}, {350, -60},
                             {350, 60}, {270, 60}, {180, 60},  {90, 60},   {0, 60}};
  auto g = ring_area_and_length(big);
  EXPECT_NEAR(g.area / 449332929242233.1, 1, 1e-9);
}

// References from GeographicLib's Planimeter (geographiclib-tools 2.1.2), fed
// the same rings as "lat lon" lines: `printf '...' | Planimeter`.
TEST(Geodesic, RingAreasAtTheSeamAndRoundPoles) {
  struct Case {
    const char* name;
    std::vector<LonLat> ring;
    double perimeter;
    double area;
  };
  const std::vector<Case> cases = {
      // Cut at the seam with edges along it, as world files are.
      {"small seam ring",
       {{178, -16}, {180, -16}, {-180, -16}, {-178, -16}, {-178, -18}, {-180, -18}, {180, -18}, {178, -18}},
       1294431.170406,
       94280130638.8},
      // Fiji's eastern island from Natural Earth 1:110m.
      {"Vanua Levu",
       {{-180.0, -16.06688},
        {-179.7948, -16.02118},
        {-179.9172, -16.50187},
        {-180.0, -16.55603},
        {179.36279, -16.80145},
        {178.72559, -17.01133},
        {178.59599, -16.63897},
        {179.09639, -16.43417},
        {179.41319, -16.37831},
        {180.0, -16.06688},
        {-180.0, -16.06688}},
       440401.540343,
       7749327014.7},
      // Round the North Pole: the cap, not the rest of the globe; and its mirror.
      {"cap north of 80N", {{0, 80}, {90, 80}, {180, 80}, {-90, 80}}, 6301599.963614, 2507270031169.9},
      {"cap south of 80S", {{0, -80}, {90, -80}, {180, -80}, {-90, -80}}, 6301599.963614, 2507270031169.9},
      {"cap north of 80N, westwards", {{-90, 80}, {180, 80}, {90, 80}, {0, 80}}, 6301599.963614, 2507270031169.9},
      // A ring round a pole that is cut at the seam, closed along it.
      {"cap cut at the seam",
       {{-180, -70}, {-90, -70}, {0, -70}, {90, -70}, {180, -70}, {-180, -70}},
       12500710.727741,
       10175187229321.7},
  };
  for (const auto& c : cases) {
    auto m = ring_area_and_length(c.ring);
    EXPECT_NEAR(m.area / c.area, 1, 1e-6) << c.name;
    EXPECT_NEAR(m.perimeter / c.perimeter, 1, 1e-6) << c.name;
  }
}

TEST(Geodesic, BoxToMercator) {
  auto e = lonlat_extent_to_mercator({-180, -90, 180, 90});
  double y = std::log(std::tan(85.05112878 * std::numbers::pi / 180 / 2 + std::numbers::pi / 4)) * 6378137;
  EXPECT_EQ(e.min_x, -20037508.342789244);
  EXPECT_EQ(e.max_x, 20037508.342789244);
  EXPECT_NEAR(e.max_y, y, 1e-6);
  EXPECT_NEAR(e.min_y, -y, 1e-6);
  Extent inverted{5, 0, 1, 1};
  EXPECT_EQ(lonlat_extent_to_mercator(inverted), inverted);
}

}  // namespace
}  // namespace tolvane::geom
