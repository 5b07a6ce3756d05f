#include <gtest/gtest.h>

#include "test_registry.hpp"

using namespace testreg;

namespace {

void set_view(Session& s, double x, double y, double res, double bearing = 0) {
  auto& cam = s.active_map_mut().camera;
  cam.center = {x, y};
  cam.res = res;
  cam.bearing = bearing;
  s.record_view_history();
}

TEST(ViewHistory, MovementThresholds) {
  auto s = session();
  set_view(s, 0, 0, 10);
  set_view(s, 0, 0, 5);  // zoomed in by 2
  EXPECT_EQ(s.previous_extents.size(), 1u);
  set_view(s, 5, 0, 5);  // one resolution: not a move
  EXPECT_EQ(s.previous_extents.size(), 1u);
  set_view(s, 15, 0, 5);  // three from the last recorded view: a move
  EXPECT_EQ(s.previous_extents.size(), 2u);
  set_view(s, 15, 50, 5);  // ten resolutions north
  EXPECT_EQ(s.previous_extents.size(), 3u);
  // Turns across north by less than half a degree record nothing.
  set_view(s, 15, 50, 5, 359.8);
  set_view(s, 15, 50, 5, 0.1);
  EXPECT_EQ(s.previous_extents.size(), 3u);
  set_view(s, 15, 50, 5, 1.0);
  EXPECT_EQ(s.previous_extents.size(), 4u);
}

TEST(ViewHistory, LimitAndNavigation) {
  auto s = session();
  for (int i = 0; i < 61; ++i) set_view(s, i * 100.0, 0, 1);
  EXPECT_EQ(s.previous_extents.size(), Session::kMaxViews);
  EXPECT_FALSE(s.next_extent());
  ASSERT_TRUE(s.previous_extent());
  EXPECT_EQ(s.active_map().camera.center[0], 5900.0);
  EXPECT_TRUE(s.has_next_extent());
  ASSERT_TRUE(s.next_extent());
  EXPECT_EQ(s.active_map().camera.center[0], 6000.0);

  s.active_map_mut().projection = ProjectionSetting::globe();
  EXPECT_FALSE(s.has_previous_extent());
  s.record_view_history();
  EXPECT_TRUE(s.previous_extents.empty());
}

}  // namespace
