#include <gtest/gtest.h>

#include <cmath>

#include "map/camera.hpp"
#include "map/projection/map_projection.hpp"

using namespace tolvane::map;
using tolvane::geom::Extent;

namespace {
Camera flat(double res = 2, double bearing = 0) {
  Camera c;
  c.center = {1000, 2000};
  c.res = res;
  c.bearing = bearing;
  return c;
}
}  // namespace

TEST(CameraNormalise, FieldsComeBackIntoRange) {
  struct Case {
    double bearing, want;
  } bearings[] = {{540, 180}, {-180, 180}, {190, -170}, {NAN, 0}, {-190, 170}};
  for (auto b : bearings) {
    Camera c;
    c.bearing = b.bearing;
    c.normalize();
    EXPECT_EQ(c.bearing, b.want) << b.bearing;
  }
  Camera c;
  c.pitch = 90;
  c.res = NAN;
  c.center = {4e7, NAN};
  c.normalize();
  EXPECT_EQ(c.pitch, 85);
  EXPECT_EQ(c.res, 30000);
  EXPECT_EQ(c.center, (std::array<double, 2>{0, 0}));
  c.pitch = 5e-7;
  c.res = 1e-6;
  c.center = {4e7, 0};
  c.normalize();
  EXPECT_EQ(c.pitch, 0);
  EXPECT_EQ(c.res, 0.0001);
  EXPECT_EQ(c.center[0], 30056262.514183864);
}

TEST(CameraMapping, FlatRotatedAndPitched) {
  Camera c = flat(2, 90);
  Extent e = c.visible_extent(100, 50);
  EXPECT_NEAR(e.max_x - e.min_x, 100, 1e-9);
  EXPECT_NEAR(e.max_y - e.min_y, 200, 1e-9);
  for (double bearing : {0.0, 37.0, -120.0}) {
    Camera r = flat(3, bearing);
    auto m = r.screen_to_map(10, 70, 400, 300);
    auto s = r.map_to_screen(m.first, m.second, 400, 300);
    EXPECT_NEAR(s.first, 10, 1e-9);
    EXPECT_NEAR(s.second, 70, 1e-9);
  }
  Camera east_up = flat(1, 90);
  auto top = east_up.screen_to_map(200, 0, 400, 300);  // straight up from the centre is east
  EXPECT_NEAR(top.first, 1000 + 150, 1e-9);
  EXPECT_NEAR(top.second, 2000, 1e-9);

  Camera tilted = flat(1);
  tilted.pitch = 60;
  auto m = tilted.screen_to_map(300, 200, 400, 300);
  auto s = tilted.map_to_screen(m.first, m.second, 400, 300);
  EXPECT_NEAR(s.first, 300, 1e-6);
  EXPECT_NEAR(s.second, 200, 1e-6);
  // far behind the viewer: only the checked mapping refuses it
  EXPECT_FALSE(tilted.map_to_screen_checked(1000, 2000 - 1e7, 400, 300));
  auto unchecked = tilted.map_to_screen(1000, 2000 - 1e7, 400, 300);
  EXPECT_TRUE(std::isfinite(unchecked.first) && std::isfinite(unchecked.second));
}

TEST(CameraMapping, PitchedExtentStopsAtTheFarLimit) {
  Camera c = flat(1);
  c.pitch = 80;
  double h = 300, f = (h / 2) * 3;
  Extent e = c.visible_extent(400, h);
  double far_row = -15 * f / std::sin(80 * 0.017453292519943295);
  EXPECT_NEAR(e.max_y, 2000 - far_row, 1e-6);
}

TEST(CameraOperations, FitPanAndZoom) {
  Camera c = flat();
  EXPECT_TRUE(c.fit_box(Extent{0, 0, 1000, 500}, 100, 100));
  EXPECT_EQ(c.res, 10);
  EXPECT_EQ(c.center, (std::array<double, 2>{500, 250}));
  c.fit_box(Extent{10, 10, 0, 0}, 100, 100);
  EXPECT_EQ(c.res, 0.0002);
  EXPECT_EQ(c.center, (std::array<double, 2>{5, 5}));
  Camera rotated = flat(1, 90);
  rotated.fit_box(Extent{0, 0, 1000, 100}, 100, 1000);
  EXPECT_NEAR(rotated.res, 1, 1e-9);  // the long side lies along the view's height

  Camera point = flat();
  point.fit_lon_lat_box(Extent{10, 20, 10, 20}, 100, 100);
  auto merc_y = [](double lat) { return 6378137 * std::log(std::tan(M_PI / 4 + lat * M_PI / 360)); };
  EXPECT_NEAR(point.res * 100, merc_y(20.02) - merc_y(19.98), 1e-6);  // padded by 0.02 degrees each way
  Camera untouched = flat();
  untouched.fit_lon_lat_box(Extent{10, 20, 11, 21}, 1, 100);
  EXPECT_EQ(untouched.res, 2);
  Camera world = flat();
  world.fit_lon_lat_box(Extent{-180, -60, 180, 60}, 400, 200);
  EXPECT_NEAR(world.center[0], 0, 1e-6);

  Camera pan = flat(2, 0);
  pan.pan_pixels(10, 5);
  EXPECT_EQ(pan.center, (std::array<double, 2>{980, 2010}));

  Camera z = flat(2, 30);
  auto before = z.screen_to_map(0, 0, 400, 300);
  z.zoom_about(2, 0, 0, 400, 300);
  auto after = z.screen_to_map(0, 0, 400, 300);
  EXPECT_EQ(z.res, 1);
  EXPECT_NEAR(after.first, before.first, 1e-9);
  EXPECT_NEAR(after.second, before.second, 1e-9);
  Camera sky = flat(2);
  sky.pitch = 80;
  sky.zoom_about(2, 200, -1000, 400, 300);  // above the horizon: zoom about the centre
  EXPECT_EQ(sky.center, (std::array<double, 2>{1000, 2000}));
  Camera same = flat();
  same.zoom_about(0, 1, 1, 10, 10);
  same.zoom_about(NAN, 1, 1, 10, 10);
  EXPECT_EQ(same.res, 2);
}

TEST(CameraOperations, FromViewAndLayoutFrames) {
  Camera::MapAccess access;
  access.lon_lat_to_map = [](double, double) { return std::optional<std::pair<double, double>>{}; };
  access.ground_scale_at = [](double, double) { return 0.5; };
  access.current_center = {7, 8};
  Camera c = Camera::from_view(access, 1000, 1000, 10000, 540, 90);
  EXPECT_EQ(c.center, (std::array<double, 2>{7, 8}));
  EXPECT_NEAR(c.res, 10000 * 0.0002645833333333333 / 0.5, 1e-12);
  EXPECT_EQ(c.bearing, 180);
  EXPECT_EQ(c.pitch, 85);

  auto single = frame_view_for_box(nullptr, "earth", Extent{10, 0, 10, 0}, 100, 100);
  ASSERT_TRUE(single);
  EXPECT_NEAR(single->scale, 11, 1e-9);
  EXPECT_NEAR(single->lon, 10, 1e-9);
  EXPECT_FALSE(frame_view_for_box(nullptr, "earth", Extent{10, 0, 5, 0}, 100, 100));
  EXPECT_FALSE(frame_view_for_box(nullptr, "earth", Extent{0, 0, 1, 1}, 0, 100));
  auto moon = frame_view_for_box(nullptr, "moon", Extent{0, 0, 1, 1}, 100, 100);
  auto earth = frame_view_for_box(nullptr, "earth", Extent{0, 0, 1, 1}, 100, 100);
  EXPECT_NEAR(moon->scale / earth->scale, 1737400 / 6371008.8, 1e-6);
  auto rob = MapProjection::cached("robinson");
  auto projected = frame_view_for_box(rob.get(), "earth", Extent{-10, -10, 10, 10}, 100, 100);
  ASSERT_TRUE(projected);
  EXPECT_NEAR(projected->lon, 0, 1e-6);
}
