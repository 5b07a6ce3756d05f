#include <gtest/gtest.h>

#include <cmath>

#include "map/camera.hpp"
#include "map/tilted_strips.hpp"

using namespace tolvane::map;

TEST(TiltedStrips, FlatViewIsOneStripOfItself) {
  Camera c;
  c.center = {1000, -2000};
  c.res = 12.5;
  c.bearing = 30;
  auto s = tilted_strips(c, 640, 480);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].near_factor, 1);
  EXPECT_EQ(s[0].center_x, 1000);
  EXPECT_EQ(s[0].resolution, 12.5);
  EXPECT_EQ(s[0].bearing, 30);
  EXPECT_EQ(s[0].pixel_width, 640);
  EXPECT_EQ(s[0].pixel_height, 480);
}

TEST(TiltedStrips, PitchedViewsCutIntoCoarserBandsTowardTheHorizon) {
  for (double pitch : {30.0, 60.0, 85.0}) {
    for (double bearing : {0.0, -135.0}) {
      Camera c;
      c.center = {0, 0};
      c.res = 10;
      c.pitch = pitch;
      c.bearing = bearing;
      auto s = tilted_strips(c, 800, 600);
      ASSERT_GE(s.size(), 1u);
      ASSERT_LE(s.size(), 8u);
      for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].bearing, 0);
        EXPECT_EQ(s[i].pitch, 0);
        EXPECT_GE(s[i].pixel_width, 1);
        EXPECT_LE(s[i].pixel_width, 4096);
        EXPECT_LE(s[i].pixel_height, 4096);
        EXPECT_EQ(s[i].pixel_width, std::floor(s[i].pixel_width));
        EXPECT_LT(s[i].near_factor, s[i].far_factor);
        if (i > 0) {
          EXPECT_GE(s[i].resolution, s[i - 1].resolution) << pitch;
        }
      }
      if (pitch == 85) {
        // The horizon is in view: the last strip reaches the far limit of 16 focal lengths.
        EXPECT_GT(s.back().far_factor, 15.9);
        EXPECT_LT(s.back().far_factor, 16.5);
      }
    }
  }
  // 30 degrees, 600 px high: f = 900; near depth = 900 - sin30 (900 x 300 / (900 cos30 + 300 sin30)) = 754.75,
  // far depth = 900 + sin30 x 300 x 900 / (900 cos30 - 150) = 1114.5, under 2.5 x 754.75: one strip.
  Camera c;
  c.res = 10;
  c.pitch = 30;
  auto one = tilted_strips(c, 800, 600);
  ASSERT_EQ(one.size(), 1u);
  double m = 2 * 754.75 / 900;
  EXPECT_NEAR(one[0].near_factor, (900 - 0.5 * ((900 - 754.75) / 0.5 + m)) / 900, 1e-3);
  EXPECT_NEAR(one[0].far_factor, (900 - 0.5 * ((900 - 1114.5) / 0.5 - m)) / 900, 1e-3);
}
