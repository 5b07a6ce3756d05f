#include <gtest/gtest.h>

#include <cmath>

#include "map/antimeridian/split.hpp"

using namespace tolvane::map::antimeridian;
using tolvane::data::MultiLineString;
using tolvane::data::MultiPolygon;

namespace {

const auto kNoMargin = [](double) { return 0.0; };
constexpr double kEps = 0.000000001;

Window window(double central, std::function<double(double)> margin = kNoMargin) {
  return Window{std::move(margin), central - 180};
}

Ring square(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

}  // namespace

TEST(AntimeridianSplit, PointsWrapIntoTheWindow) {
  EXPECT_EQ(wrap_point({200, 5}, window(0)).x, -160);
  EXPECT_EQ(wrap_point({180, 5}, window(0)).x, 180);
  auto two = window(0, [](double) { return 2.0; });
  EXPECT_DOUBLE_EQ(wrap_point({180, 5}, two).x, 180 - 2 - kEps);
  EXPECT_EQ(wrap_point({2000, 5}, window(0)).x, 2000);  // out of range passes
  auto g = split_geometry(Point{200, 5}, NAN, kNoMargin);
  EXPECT_EQ(std::get<Point>(g).x, 200);
}

TEST(AntimeridianSplit, LinesAreCutAtTheSeam) {
  auto pieces = split_line({{170, 0}, {190, 10}}, window(0));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].front(), (Point{170, 0}));
  EXPECT_DOUBLE_EQ(pieces[0].back().x, 180 - kEps);
  EXPECT_DOUBLE_EQ(pieces[0].back().y, 5);
  EXPECT_DOUBLE_EQ(pieces[1].front().x, -180 + kEps);
  EXPECT_DOUBLE_EQ(pieces[1].back().x, -170);

  auto inside = split_line({{-10, 0}, {10, 5}}, window(0));
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0], (Line{{-10, 0}, {10, 5}}));
  auto on_edge = split_line({{180, 0}, {180, 5}}, window(0, [](double) { return 1.0; }));
  ASSERT_EQ(on_edge.size(), 1u);
  EXPECT_DOUBLE_EQ(on_edge[0][0].x, 179 - kEps);
  auto with_nan = split_line({{170, 0}, {NAN, 1}, {190, 2}}, window(0));
  ASSERT_EQ(with_nan.size(), 1u);
  EXPECT_TRUE(std::isnan(with_nan[0][1].x));
  auto far = split_line({{170, 0}, {1100, 0}}, window(0));
  EXPECT_EQ(far[0].back().x, 1100);
}

TEST(AntimeridianSplit, PolygonsSplitAndHolesFollowTheirPiece) {
  Polygon poly{square(170, -10, 190, 10), square(182, -2, 186, 2)};
  auto pieces = split_polygon(poly, window(0));
  ASSERT_EQ(pieces.size(), 2u);
  // world 0 first: the eastern edge piece, then the western one holding the hole
  EXPECT_EQ(pieces[0].size(), 1u);
  ASSERT_EQ(pieces[1].size(), 2u);
  for (const auto& p : pieces[1][1]) {
    EXPECT_GE(p.x, -178.0 - 1e-9);
    EXPECT_LE(p.x, -174.0 + 1e-9);
  }
  for (const auto& piece : pieces) {
    EXPECT_EQ(piece[0].front(), piece[0].back());  // rings stay closed
    for (const auto& p : piece[0]) {
      EXPECT_GE(p.x, -180);
      EXPECT_LE(p.x, 180);
    }
  }

  Polygon with_nan{{{0, 0}, {10, 0}, {NAN, 5}, {10, 10}, {0, 10}, {0, 0}}};
  auto cleaned = split_polygon(with_nan, window(0));
  ASSERT_EQ(cleaned.size(), 1u);
  EXPECT_EQ(cleaned[0][0].size(), 5u);
  EXPECT_TRUE(split_polygon({}, window(0)).empty());
}

TEST(AntimeridianSplit, RingClippingAndPairing) {
  EXPECT_TRUE(clip_ring_to_strip(square(200, 0, 210, 5), -180, 180).empty());
  auto whole = clip_ring_to_strip(square(0, 0, 10, 5), -180, 180);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], square(0, 0, 10, 5));
  // A bow tie crossing the seam twice pairs two starts: the pairing fails and
  // the plain clipper gives exactly one ring.
  Ring bow{{170, 0}, {190, 10}, {190, 0}, {170, 10}};
  auto clipped = clip_ring_to_strip(bow, -180, 180);
  EXPECT_EQ(clipped.size(), 1u);
  auto none_inside = split_ring_at({{190, 0}, {200, 0}, {200, 5}}, 180, false);
  ASSERT_TRUE(none_inside);
  EXPECT_TRUE(none_inside->empty());
}

TEST(AntimeridianSplit, GeometryKindsAreKept) {
  MultiLineString lines{{{{170, 0}, {190, 10}}, {{0, 0}, {1, 1}}}};
  auto g = split_geometry(lines, 0, kNoMargin);
  EXPECT_EQ(std::get<MultiLineString>(g).lines.size(), 3u);
  MultiPolygon polys{{Polygon{square(170, -10, 190, 10)}}};
  auto p = split_geometry(polys, 0, kNoMargin);
  EXPECT_EQ(std::get<MultiPolygon>(p).polygons.size(), 2u);
  // Central meridian 150: the window is [-30, 330]
  auto shifted = split_geometry(Point{-40, 0}, 150, kNoMargin);
  EXPECT_EQ(std::get<Point>(shifted).x, 320);
}

TEST(AntimeridianSplit, PolygonsCutAtTheSeamStayInPlace) {
  auto width = [](const Polygon& p) {
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& q : p[0]) lo = std::min(lo, q.x), hi = std::max(hi, q.x);
    return hi - lo;
  };
  // An island across the seam, given as world files give it: a jump from
  // -180 to 178 and an edge back along the seam from 180 to -180. Two small
  // pieces, one each side, nothing spanning the map.
  Polygon island = {{{-180, -16}, {-178, -16}, {-178, -18}, {-180, -18}, {178, -18}, {178, -16}, {180, -16},
                     {-180, -16}},
                    square(-179.5, -17.5, -178.5, -16.5)};
  auto pieces = split_polygon(island, window(0));
  ASSERT_EQ(pieces.size(), 2u);
  for (const auto& p : pieces) EXPECT_LE(width(p), 2 + 1e-6);
  size_t holes = 0;
  for (const auto& p : pieces) {
    holes += p.size() - 1;
    if (p.size() == 2) {
      EXPECT_LT(p[0][0].x, 0);
      EXPECT_LT(p[1][0].x, 0);  // the hole stays with the west piece
    }
  }
  EXPECT_EQ(holes, 1u);

  // A ring round the South Pole cut along the seam: closed through the pole.
  Polygon cap = {{{-180, -70}, {-90, -72}, {0, -70}, {90, -68}, {180, -70}, {-180, -70}}};
  auto c = split_polygon(cap, window(0));
  ASSERT_EQ(c.size(), 1u);
  double south = 0;
  for (const auto& q : c[0][0]) south = std::min(south, q.y);
  EXPECT_EQ(south, -90);
  EXPECT_NEAR(width(c[0]), 360, 1e-6);

  // A whole-world box keeps its planar reading.
  auto box = split_polygon({square(-180, -90, 180, 90)}, window(0));
  ASSERT_EQ(box.size(), 1u);
  EXPECT_NEAR(width(box[0]), 360, 1e-6);
}
