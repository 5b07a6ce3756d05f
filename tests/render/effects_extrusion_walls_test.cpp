#include "render/effects/extrusion_walls.hpp"

#include <cmath>

#include <gtest/gtest.h>

using namespace tolvane::render::effects;

namespace {

// Clockwise on a y-down screen when listed left-top, right-top, right-bottom, left-bottom.
ScreenRing box(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

void expect_point(ScreenPoint p, double x, double y) {
  EXPECT_NEAR(p.x, x, 1e-9);
  EXPECT_NEAR(p.y, y, 1e-9);
}

}  // namespace

TEST(ExtrusionWalls, FlatViewsPushTopsAwayFromTheCentreAndCullHiddenWalls) {
  // View 200 x 100: f = 150; walls 30 pixels high push tops out by 150 / 120 = 1.25.
  std::vector<ScreenRing> outer{box(-10, -10, 10, 10)};
  auto all = extrusion_walls(200, 100, 0, outer, {}, 30, false, false);
  ASSERT_EQ(all.size(), 4u);
  for (const WallFace& w : all) {
    EXPECT_DOUBLE_EQ(w.shade, 0.8);
    EXPECT_DOUBLE_EQ(w.second_shade, 0.8);
    for (int k = 0; k < 2; ++k) {
      const ScreenPoint& bottom = w.corners[k];
      const ScreenPoint& top = w.corners[3 - k];
      expect_point(top, 100 + (bottom.x - 100) * 1.25, 50 + (bottom.y - 50) * 1.25);
    }
  }
  // Sorted by the mean ground y, top edge (y = -10) first, bottom edge last.
  EXPECT_DOUBLE_EQ(all.front().depth, -10);
  EXPECT_DOUBLE_EQ(all.back().depth, 10);

  // Seen from straight above, a box round the centre hides its walls under the roof;
  // one to the right shows only the wall facing the centre.
  EXPECT_TRUE(extrusion_walls(200, 100, 0, outer, {}, 30, true, false).empty());
  std::vector<ScreenRing> right{box(20, -10, 40, 10)};
  auto seen = extrusion_walls(200, 100, 0, right, {}, 30, true, false);
  ASSERT_EQ(seen.size(), 1u);
  expect_point(seen[0].corners[0], 120, 60);  // from (20, 10) up to (20, -10)
  expect_point(seen[0].corners[1], 120, 40);

  // A hole's walls face into the hole: round the centre they are all seen.
  std::vector<ScreenRing> hole{box(-5, -5, 5, 5)};
  EXPECT_EQ(extrusion_walls(200, 100, 0, outer, hole, 30, true, false).size(), 4u);
  // Counter-clockwise rings give the same walls.
  std::vector<ScreenRing> reversed{{{-10, 10}, {10, 10}, {10, -10}, {-10, -10}}};
  EXPECT_TRUE(extrusion_walls(200, 100, 0, reversed, {}, 30, true, false).empty());

  // Tops behind 5 % of the focal length: h = 145 leaves d = 5 < 7.5, nothing is kept.
  EXPECT_TRUE(extrusion_walls(200, 100, 0, outer, {}, 145, false, false).empty());
}

TEST(ExtrusionWalls, ShadingByTheFixedLight) {
  // An edge whose outward normal is the light direction (-0.25, -0.43) normalised, and one facing away.
  const double l = std::hypot(0.25, 0.43), nx = -0.25 / l, ny = -0.43 / l;
  // Triangle with one edge perpendicular to the light, the polygon on the far side of it.
  const double tx = -ny, ty = nx;  // along the edge
  ScreenRing lit{{nx * 10 + tx * 10, ny * 10 + ty * 10}, {nx * 10 - tx * 10, ny * 10 - ty * 10}, {-nx * 10, -ny * 10}};
  auto walls = extrusion_walls(200, 100, 0, std::vector<ScreenRing>{lit}, {}, 10, false, true);
  ASSERT_EQ(walls.size(), 3u);
  bool full = false;
  for (const WallFace& w : walls)
    if (std::fabs(w.shade - 1.0) < 1e-9) {
      full = true;
      EXPECT_NEAR(w.second_shade, 0.72, 1e-9);
    }
  EXPECT_TRUE(full);
  ScreenRing away{{-nx * 10 - tx * 10, -ny * 10 - ty * 10}, {-nx * 10 + tx * 10, -ny * 10 + ty * 10}, {nx * 10, ny * 10}};
  walls = extrusion_walls(200, 100, 0, std::vector<ScreenRing>{away}, {}, 10, false, true);
  bool dark = false;
  for (const WallFace& w : walls)
    if (std::fabs(w.shade - 0.6) < 1e-9) {
      dark = true;
      EXPECT_NEAR(w.second_shade, 0.432, 1e-9);
    }
  EXPECT_TRUE(dark);
}

TEST(ExtrusionWalls, PitchedViewsCutAtTheLimitAndCapThePitch) {
  // Pitch 45, height 100: f = 150, L = (135 - 10 cos 45) / sin 45.
  const double s = std::sin(M_PI / 4), c = std::cos(M_PI / 4), f = 150;
  const double L = (0.9 * f - 10 * c) / s;
  std::vector<ScreenRing> tall{{{0, 100}, {40, 100}, {40, 400}, {0, 400}}};
  auto walls = extrusion_walls(200, 100, 45, tall, {}, 10, false, false);
  // The far edge (y = 400) is beyond the limit; the two sides are cut at y = L.
  ASSERT_EQ(walls.size(), 3u);
  auto ground = [&](double x, double y) {
    double d = f - y * s;
    return ScreenPoint{100 + x * f / d, 50 + y * c * f / d};
  };
  bool cut = false;
  for (const WallFace& w : walls)
    for (const ScreenPoint& p : {w.corners[0], w.corners[1]})
      if (std::fabs(p.x - ground(40, L).x) < 1e-9 && std::fabs(p.y - ground(40, L).y) < 1e-9) cut = true;
  EXPECT_TRUE(cut);

  // A pitch of 90 is drawn as 85.
  std::vector<ScreenRing> outer{box(-10, -30, 10, -10)};
  auto a = extrusion_walls(200, 100, 90, outer, {}, 10, true, true);
  auto b = extrusion_walls(200, 100, 85, outer, {}, 10, true, true);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) expect_point(a[i].corners[2], b[i].corners[2].x, b[i].corners[2].y);
}

TEST(ExtrusionWalls, GroundPointsPastTheHorizonAreDropped) {
  // Pitch 60, height 100: depth f - y sin 60 falls to 5 % of f at y = 0.95 f / sin 60 = 164.5.
  std::vector<ScreenPoint> line{{0, 0}, {0, -100}, {0, 100}, {0, 170}, {0, 0}};
  auto g = project_ground_points(line, 200, 100, 60);
  EXPECT_TRUE(g.clipped);
  ASSERT_EQ(g.points.size(), 3u);
  expect_point(g.points[0], 100, 50);
  auto all = project_ground_points(std::span(line).first(3), 200, 100, 60);
  EXPECT_FALSE(all.clipped);
  EXPECT_EQ(all.points.size(), 3u);
}
