#include <gtest/gtest.h>

#include <cmath>

#include "map/camera.hpp"
#include "map/globe_camera.hpp"

using namespace tolvane::map;

namespace {

constexpr double kR = 6378137.0;
constexpr double kDeg = 0.017453292519943295;

Camera camera_at(double lon, double lat, double res, double bearing = 0, double pitch = 0) {
  Camera c;
  c.center = {kR * lon * kDeg, kR * std::log(std::tan(M_PI / 4 + lat * kDeg / 2))};
  c.res = res;
  c.bearing = bearing;
  c.pitch = pitch;
  return c;
}

}  // namespace

TEST(GlobeCamera, StraightDownAtTheEquator) {
  GlobeCamera g = globe_camera(camera_at(0, 0, 1000), 800, 600);
  EXPECT_NEAR(g.rpx, 6378.137, 1e-9);
  EXPECT_NEAR(g.f, 31890.685, 1e-6);
  EXPECT_NEAR(g.half_width, std::sqrt(5.0 / 7.0) * 6378.137, 1e-6);
  EXPECT_NEAR(g.half_height, g.half_width, 1e-6);
  EXPECT_NEAR(g.middle_y, 300, 1e-6);

  auto c = globe::lon_lat_to_screen(g, 0, 0);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->first, 400, 1e-9);
  EXPECT_NEAR(c->second, 300, 1e-9);
  EXPECT_FALSE(globe::lon_lat_to_screen(g, 180, 0));
  EXPECT_FALSE(globe::lon_lat_to_screen(g, NAN, 0));
  // 1 degree east: R sin(1 deg) / (6 - cos(1 deg)) x f, by hand.
  auto e = globe::lon_lat_to_screen(g, 1, 0);
  ASSERT_TRUE(e);
  EXPECT_NEAR(e->first - 400, 31890.685 * std::sin(kDeg) / (6 - std::cos(kDeg)), 1e-6);
}

TEST(GlobeCamera, ScreenAndLonLatRoundTrip) {
  const double cases[][5] = {{10, 45, 10000, 0, 0}, {-74, 40.7, 2000, 30, 40}, {170, -30, 30000, -120, 70}};
  for (const auto& c : cases) {
    GlobeCamera g = globe_camera(camera_at(c[0], c[1], c[2], c[3], c[4]), 400, 300);
    auto centre = globe::lon_lat_to_screen(g, c[0], c[1]);
    ASSERT_TRUE(centre);
    EXPECT_NEAR(centre->first, 200, 1e-6);
    EXPECT_NEAR(centre->second, 150, 1e-6);
    for (auto [x, y] : {std::pair{50.0, 60.0}, std::pair{310.0, 250.0}}) {
      auto ll = globe::screen_to_lon_lat(g, x, y);
      if (!ll) continue;  // above the horizon of a steep view
      auto back = globe::lon_lat_to_screen(g, ll->first, ll->second);
      ASSERT_TRUE(back);
      EXPECT_NEAR(back->first, x, 1e-6);
      EXPECT_NEAR(back->second, y, 1e-6);
    }
  }
  GlobeCamera far = globe_camera(camera_at(0, 0, 100000), 400, 400);  // radius 53 px
  EXPECT_FALSE(globe::screen_to_lon_lat(far, 5, 5));
}

TEST(GlobeCamera, SilhouetteMatchesWhereRaysMissTheSphere) {
  for (double pitch : {0.0, 30.0, 60.0}) {
    GlobeCamera g = globe_camera(camera_at(0, 0, 30000), 400, 400);
    if (pitch > 0) g = globe_camera(camera_at(0, 0, 30000, 0, pitch), 400, 400);
    double top = g.middle_y - g.half_height, bottom = g.middle_y + g.half_height;
    EXPECT_TRUE(globe::screen_to_lon_lat(g, g.cx, top + 0.5)) << pitch;
    EXPECT_FALSE(globe::screen_to_lon_lat(g, g.cx, top - 0.5)) << pitch;
    EXPECT_TRUE(globe::screen_to_lon_lat(g, g.cx, bottom - 0.5)) << pitch;
    EXPECT_FALSE(globe::screen_to_lon_lat(g, g.cx, bottom + 0.5)) << pitch;
    EXPECT_TRUE(globe::screen_to_lon_lat(g, g.cx + g.half_width - 0.5, g.middle_y)) << pitch;
    EXPECT_FALSE(globe::screen_to_lon_lat(g, g.cx + g.half_width + 0.5, g.middle_y)) << pitch;
  }
  // Tilted away from the top of the screen, the Earth's middle sinks below the centre.
  GlobeCamera tilted = globe_camera(camera_at(0, 0, 30000, 0, 60), 400, 400);
  EXPECT_GT(tilted.middle_y, 200);
  GlobeCamera over = globe_camera(camera_at(0, 0, 30000, 0, 89), 400, 400);
  GlobeCamera at85 = globe_camera(camera_at(0, 0, 30000, 0, 85), 400, 400);
  EXPECT_DOUBLE_EQ(over.D, at85.D);
}

TEST(GlobeCamera, BoxVisibility) {
  GlobeCamera g = globe_camera(camera_at(0, 0, 30000), 400, 400);
  EXPECT_TRUE(globe::box_may_be_visible(g, -120, -10, 120, 10));   // wide: always drawn
  EXPECT_TRUE(globe::box_may_be_visible(g, -10, -10, 10, 10));
  EXPECT_FALSE(globe::box_may_be_visible(g, 170, -10, 179, 10));  // far side
  EXPECT_FALSE(globe::box_may_be_visible(g, 10, 0, 5, 1));        // west > east
}

TEST(GlobeCamera, HorizonArcAndGreatCircleSteps) {
  GlobeCamera g = globe_camera(camera_at(0, 0, 30000), 400, 400);
  auto arc = globe::horizon_arc(g, {1, 0}, {0, 1});
  ASSERT_EQ(arc.size(), 31u);  // ceil((pi/2) / 0.05) = 32 steps
  double rad = std::sqrt(1 - 1 / 36.0);
  for (const Vec3& p : arc) {
    EXPECT_NEAR(std::hypot(p[0], p[1]), rad, 1e-12);
    EXPECT_NEAR(p[2], 1 / 6.0, 1e-12);
  }
  Vec3 a = globe::unit_vector(0, 0), b = globe::unit_vector(90, 0);
  auto pts = globe::great_circle_points(a, b, 0.1);
  ASSERT_EQ(pts.size(), 16u);  // ceil(1.5708 / 0.1)
  EXPECT_EQ(pts.back(), b);
  for (const Vec3& p : pts) EXPECT_NEAR(std::hypot(p[0], p[1], p[2]), 1, 1e-12);
  EXPECT_EQ(globe::great_circle_points(a, a, 0.1).size(), 1u);
}

TEST(GlobeCamera, DraggingWrapsAcrossTheAntimeridian) {
  Camera c = camera_at(179, 0, 10000);
  GlobeCamera g = globe_camera(c, 400, 400);
  // 2 degrees of longitude at the equator, dragged leftward: the view moves east past 180.
  double px = 2 * kDeg * g.rpx;
  pan_on_globe(c, -px, 0);
  double lon = c.center[0] / kR / kDeg;
  EXPECT_NEAR(lon, -179, 1e-9);
  EXPECT_NEAR(c.res, 10000, 1e-6);
  // Dragging down by the same amount moves the centre 2 degrees north.
  Camera d = camera_at(0, 0, 10000);
  pan_on_globe(d, 0, px);
  double lat = (2 * std::atan(std::exp(d.center[1] / kR)) - M_PI / 2) / kDeg;
  EXPECT_NEAR(lat, 2, 1e-9);
  EXPECT_NEAR(d.res * std::cos(2 * kDeg), 10000, 1e-6);  // the same ground resolution
  Camera e = d;
  pan_on_globe(e, NAN, 3);
  EXPECT_EQ(e, d);
}

TEST(GlobeCamera, FittingALargeBoxShowsTheWholeGlobe) {
  Camera c = camera_at(0, 0, 100);
  fit_globe_box(c, -75, -40, 75, 40, 1000, 500);
  GlobeCamera g = globe_camera(c, 1000, 500);
  EXPECT_NEAR(g.half_width, 220, 1e-6);  // 0.44 x the smaller side
  EXPECT_NEAR(c.center[0], 0, 1e-6);
  Camera small = camera_at(0, 0, 100);
  fit_globe_box(small, 5, 45, 15, 50, 1000, 500);  // as on the flat map
  Camera flat = camera_at(0, 0, 100);
  flat.fit_lon_lat_box(tolvane::geom::Extent{5, 45, 15, 50}, 1000, 500);
  EXPECT_EQ(small, flat);
}
