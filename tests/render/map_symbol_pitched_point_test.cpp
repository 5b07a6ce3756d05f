#include <gtest/gtest.h>

#include "render/map/pitched_point.hpp"

using namespace tolvane::render;

TEST(MapPitchedPoint, FlatViewsPlaceLikeTheFlatProjection) {
  PitchedView flat{100, 200, 2, 0, 0};
  auto p = pitched_point_placement(120, 180, 0, flat, 400, 300);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->x, 210);  // 10 pixels right of the centre
  EXPECT_DOUBLE_EQ(p->y, 160);  // 10 pixels below it
  EXPECT_DOUBLE_EQ(p->scale, 1);
  EXPECT_DOUBLE_EQ(p->fade, 0);

  // A bearing of 90 degrees turns east to the top.
  PitchedView turned{0, 0, 1, 90, 0};
  auto q = pitched_point_placement(10, 0, 0, turned, 100, 100);
  ASSERT_TRUE(q);
  EXPECT_NEAR(q->x, 50, 1e-9);
  EXPECT_NEAR(q->y, 40, 1e-9);
}

TEST(MapPitchedPoint, PitchMagnifiesNearPointsAndFadesFarOnes) {
  PitchedView tilted{0, 0, 1, 0, 60};
  auto near = pitched_point_placement(0, -100, 0, tilted, 400, 300);  // below the centre: nearer the eye
  auto far = pitched_point_placement(0, 5000, 0, tilted, 400, 300);  // the ground a tenth as large
  ASSERT_TRUE(near && far);
  EXPECT_GT(near->scale, 1);
  EXPECT_LT(far->scale, 1);
  EXPECT_GT(far->fade, near->fade);
  // Beyond the near limit of the camera there is no placement.
  EXPECT_FALSE(pitched_point_placement(0, -1000, 0, tilted, 400, 300));
  // Far toward the horizon the ground shrinks past a sixteenth: no placement either.
  EXPECT_FALSE(pitched_point_placement(0, 100000, 0, tilted, 400, 300));
}
