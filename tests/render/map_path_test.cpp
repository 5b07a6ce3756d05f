#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render/map/path_building.hpp"
#include "render/map/screen_clip.hpp"
#include "render/map/screen_to_map.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace {

// 100 x 100 logical pixels, one map unit per pixel, centre at the origin:
// map (x, y) lands on device (50 + x, 50 - y). Guard margin 114.
struct Flat {
  RenderView view{100, 100, 1, 0, 0, 1, 0, 0, 0};
  DrawContext ctx{&view};
};

std::vector<data::Point> dev_line(std::initializer_list<std::pair<double, double>> pts) {
  std::vector<data::Point> out;  // given in device pixels, turned into map units
  for (auto [x, y] : pts) out.push_back({x - 50, 50 - y});
  return out;
}

size_t subpaths(const Path& p) { return std::ranges::count(p.verbs(), Verb::Move); }

}  // namespace

TEST(MapPathBuilding, NanVertexSplitsRunsAndKeepsOffsetsSparse) {
  Flat f;
  PathBuilder pb;
  SubpathOffsets off;
  auto line = dev_line({{10, 10}, {20, 10}, {NAN, 0}, {30, 30}, {40, 30}});
  line[2] = {NAN, 0};
  add_coords_to_path(f.ctx, pb, line, false, off);
  auto path = pb.finish();
  ASSERT_TRUE(path);
  EXPECT_EQ(subpaths(*path), 2u);
  EXPECT_EQ(off.count, 2u);
  EXPECT_TRUE(off.starts.empty());
}

TEST(MapPathBuilding, ThinsNearPointsButKeepsTheLast) {
  PathBuilder pb;
  std::vector<std::pair<double, double>> run{{0, 0}, {0.1, 0}, {0.2, 0}, {10, 0}, {10.1, 0}};
  points_to_path(pb, run, false);
  auto path = pb.finish();
  ASSERT_TRUE(path);
  ASSERT_EQ(path->points().size(), 3u);
  EXPECT_EQ(path->points()[1], (PointF{10, 0}));
  EXPECT_EQ(path->points()[2], (PointF{10.1f, 0}));
}

TEST(MapPathBuilding, LoneMoveGivesNoPath) {
  PathBuilder pb;
  pb.move_to(1, 1);
  pb.move_to(2, 2);
  EXPECT_FALSE(pb.finish());
}

TEST(MapPathBuilding, RingInsideIsClosedUnclipped) {
  Flat f;
  PathBuilder pb;
  SubpathOffsets off;
  add_coords_to_path(f.ctx, pb, dev_line({{10, 10}, {90, 10}, {90, 90}, {10, 10}}), true, off);
  auto path = pb.finish();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->verbs().back(), Verb::Close);
  EXPECT_EQ(path->points()[1], (PointF{90, 10}));
  EXPECT_EQ(off.count, 1u);
}

TEST(MapPathBuilding, RingEnclosingTheGuardBecomesTheGuardRectangle) {
  Flat f;
  PathBuilder pb;
  SubpathOffsets off;
  add_coords_to_path(f.ctx, pb, dev_line({{-1e6, -1e6}, {1e6, -1e6}, {1e6, 1e6}, {-1e6, 1e6}, {-1e6, -1e6}}), true,
                     off);
  auto path = pb.finish();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->bounds().left, -114);
  EXPECT_EQ(path->bounds().top, -114);
  EXPECT_EQ(path->bounds().right, 214);
  EXPECT_EQ(path->bounds().bottom, 214);
  for (PointF p : path->points()) {
    bool corner_or_edge = p.x == -114 || p.x == 214 || p.y == -114 || p.y == 214;
    EXPECT_TRUE(corner_or_edge);
  }
  EXPECT_EQ(off.count, 1u);
}

TEST(MapPathBuilding, RingClippedAwayDrawsNothingButCounts) {
  Flat f;
  PathBuilder pb;
  SubpathOffsets off;
  add_coords_to_path(f.ctx, pb, dev_line({{-300, 50}, {50, -300}}), true, off);  // passes outside a corner
  EXPECT_FALSE(pb.finish());
  EXPECT_EQ(off.count, 1u);
}

TEST(MapPathBuilding, LineAcrossTheGuardStartsAtTheCutLength) {
  Flat f;
  PathBuilder pb;
  SubpathOffsets off;
  add_coords_to_path(f.ctx, pb, dev_line({{-1000, 50}, {1000, 50}}), false, off);
  auto path = pb.finish();
  ASSERT_TRUE(path);
  ASSERT_EQ(path->points().size(), 2u);
  EXPECT_EQ(path->points()[0], (PointF{-114, 50}));
  EXPECT_EQ(path->points()[1], (PointF{214, 50}));
  ASSERT_EQ(off.starts.size(), 1u);
  EXPECT_FLOAT_EQ(off.starts[0], 886);
}

TEST(MapPathBuilding, LineLeavingAndReenteringGivesTwoPieces) {
  Flat f;
  PathBuilder pb;
  SubpathOffsets off;
  add_coords_to_path(f.ctx, pb, dev_line({{50, 50}, {50, 1000}, {60, 1000}, {60, 50}}), false, off);
  auto path = pb.finish();
  ASSERT_TRUE(path);
  EXPECT_EQ(subpaths(*path), 2u);
  ASSERT_EQ(off.starts.size(), 2u);
  EXPECT_FLOAT_EQ(off.starts[0], 0);
  // 950 down, 10 across, then back in at y = 214: 786 more.
  EXPECT_FLOAT_EQ(off.starts[1], 950 + 10 + 786);
}

TEST(MapPathBuilding, GuardUsesTheClampedDeviceSize) {
  RenderView v{20000, 10, 1, 0, 0, 1, 0, 0, 0};
  GuardRect g = guard_rect(v);
  EXPECT_EQ(g.max_x, 8192 + 8192 * 0.5 + 64);
}

TEST(MapPathBuilding, RotatedViewPutsEastAtTheTop) {
  RenderView v{100, 100, 2, 0, 0, 1, 90, 0, 0};
  DrawContext ctx{&v};
  PointF p = project_point(ctx, 10, 0);  // 10 units east of the centre
  EXPECT_NEAR(p.x, 100, 1e-4);
  EXPECT_NEAR(p.y, 80, 1e-4);
}

TEST(MapPathBuilding, OffsetPolylineMitersRightAnglesAndSplitsHairpins) {
  PathBuilder pb;
  std::vector<PointF> corner{{0, 0}, {10, 0}, {10, 10}};
  offset_polyline(2, corner, pb);
  auto p = pb.finish();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->points().size(), 3u);
  EXPECT_NEAR(std::hypot(p->points()[1].x - 10, p->points()[1].y - 0), 2 * std::sqrt(2.0f), 1e-4);

  std::vector<PointF> hairpin{{0, 0}, {10, 0}, {10 - 10 * std::cos(0.0872665f), 10 * std::sin(0.0872665f)}};
  offset_polyline(2, hairpin, pb);
  p = pb.finish();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->points().size(), 4u);
}

TEST(MapScreenClip, RunsOfALineOnThePicture) {
  Flat f;
  struct Case {
    std::vector<data::Point> line;
    std::vector<std::vector<PointF>> want;
  };
  const Case cases[] = {
      {dev_line({{-50, -50}, {-10, -60}}), {}},
      {dev_line({{-50, 40}, {150, 40}}), {{{0, 40}, {100, 40}}}},
      {dev_line({{50, 50}, {50, 150}, {60, 150}, {60, 50}}), {{{50, 50}, {50, 100}}, {{60, 100}, {60, 50}}}},
      {dev_line({{10, 10}, {20, 20}, {30, 10}}), {{{10, 10}, {20, 20}, {30, 10}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(clip_line_to_screen(c.line, f.ctx, 100, 100), c.want);
}

TEST(MapScreenClip, WebMercatorRoundTripAndPoleClamp) {
  data::Geometry g = data::MultiLineString{{{{10, 20}, {-170, -45}}}};
  auto back = std::get<data::MultiLineString>(from_web_mercator(to_web_mercator(g)));
  EXPECT_NEAR(back.lines[0][0].x, 10, 1e-9);
  EXPECT_NEAR(back.lines[0][1].y, -45, 1e-9);
  EXPECT_NEAR(lon_lat_to_mercator(0, 180).x, 0, 1e-9);
  auto top = to_web_mercator(data::Point{0, 90});
  EXPECT_EQ(std::get<data::Point>(top).y, lon_lat_to_mercator(0, 85.05112878).y);
  EXPECT_NEAR(mercator_to_lon_lat(0, std::get<data::Point>(top).y).y, 85.05112878, 1e-9);
}

TEST(MapScreenToMap, InvertsTheFlatProjection) {
  RenderView v{200, 100, 2, 1000, -500, 10, 30, 0, 0};
  DrawContext ctx{&v};
  PointF d = project_point(ctx, 1234, -321);
  auto back = screen_to_map(v, d.x / 2, d.y / 2);
  EXPECT_NEAR(back.first, 1234, 0.01);
  EXPECT_NEAR(back.second, -321, 0.01);
  auto ll = screen_to_lon_lat(v, nullptr, 200, 100);  // the centre
  ASSERT_TRUE(ll);
  EXPECT_NEAR(ll->first, 1000 / 6378137.0 * 180 / 3.141592653589793, 1e-9);

  RenderView pitched{200, 100, 1, 0, 0, 1, 0, 85, 0};
  auto sky = screen_to_map(pitched, 150, 0);  // above the horizon: the far limit
  double f = 150;
  EXPECT_NEAR(sky.first, 16 * 50, 1e-9);
  EXPECT_NEAR(sky.second, 15 * f / std::sin(85 * 3.141592653589793 / 180), 1e-6);
}
