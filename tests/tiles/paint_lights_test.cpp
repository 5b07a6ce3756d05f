// Hillshade light sources and rings placed in the view.
#include <gtest/gtest.h>

#include <cmath>

#include "tiles/paint/lights.hpp"

namespace tolvane::tiles {
namespace {

TEST(PaintLights, HillshadeLights) {
  auto one = dem::hillshade_lights({}, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(one[0].x, std::sin(335 * M_PI / 180) * std::cos(M_PI / 4), 1e-12);
  EXPECT_NEAR(one[0].x, -0.298836, 1e-6);
  EXPECT_NEAR(one[0].y, 0.640856, 1e-6);
  EXPECT_NEAR(one[0].z, 0.707107, 1e-6);
  EXPECT_EQ(one[0].flat, one[0].z);
  EXPECT_EQ(one[0].shadow, 0xFF000000u);
  EXPECT_EQ(one[0].highlight, 0xFFFFFFFFu);

  EXPECT_EQ(dem::hillshade_lights({{}, {-10}, {}, {}}, 1)[0].z, 0.0);
  auto top = dem::hillshade_lights({{}, {120}, {}, {}}, 1)[0];
  EXPECT_EQ(top.z, 1.0);
  EXPECT_NEAR(top.x, 0, 1e-16);
  EXPECT_NEAR(top.y, 0, 1e-16);

  auto two = dem::hillshade_lights({{0, 90}, {30}, {0x80402010u}, {}}, 3);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_NEAR(two[0].x, 0, 1e-12);
  EXPECT_NEAR(two[0].y, 0.866025, 1e-6);
  EXPECT_NEAR(two[1].x, 0.866025, 1e-6);
  EXPECT_NEAR(two[1].y, 0, 1e-12);
  EXPECT_NEAR(two[1].z, 0.5, 1e-12);
  for (const auto& l : two) EXPECT_EQ(l.shadow, 0x80402010u);
  EXPECT_TRUE(dem::hillshade_lights({{0, 90}, {}, {}, {}}, 0).empty());
}

TEST(PaintLights, RingsToView) {
  std::vector<draw::Ring> rings = {{{100, 200}, {0, 0}}, {}};
  auto moved = draw::rings_to_view(rings, {10, 0.5f, 20});
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0][0], (std::pair<float, float>{60, 120}));
  EXPECT_EQ(moved[0][1], (std::pair<float, float>{10, 20}));
  EXPECT_TRUE(moved[1].empty());
  EXPECT_EQ(rings[0][0], (std::pair<float, float>{100, 200}));
}

}  // namespace
}  // namespace tolvane::tiles
