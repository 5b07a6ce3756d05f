#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "data/geometry/helpers.hpp"

namespace tolvane::data::geometry {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const Ring kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};

TEST(GeometryHelpers, PolygonContains) {
  const Ring hole = {{4, 4}, {6, 4}, {6, 6}, {4, 6}, {4, 4}};
  EXPECT_TRUE(polygon_contains({kSquare}, 5, 5));
  EXPECT_FALSE(polygon_contains({kSquare, hole}, 5, 5));
  EXPECT_TRUE(polygon_contains({kSquare, {{4, 4}, {6, 6}}}, 5, 5));  // a two-point hole excludes nothing
  EXPECT_FALSE(polygon_contains({}, 5, 5));
  EXPECT_FALSE(polygon_contains({{{0, 0}, {1, 1}}}, 0.5, 0.5));
  EXPECT_FALSE(polygon_contains({kSquare}, 11, 5));
}

TEST(GeometryHelpers, RepresentativePoints) {
  EXPECT_EQ(representative_point(MultiLineString{{{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}},
                                                   {{10, 0}, {11, 1}, {12, 2}, {13, 3}, {14, 4}}}}),
            (Point{12, 2}));
  auto nan = representative_point(Point{kNaN, 1});
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->x));
  EXPECT_EQ(representative_point(MultiPoint{}), std::nullopt);

  // Equal areas: the second polygon wins.
  Ring other = {{20, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 0}};
  EXPECT_EQ(representative_point(MultiPolygon{{{kSquare}, {other}}}), (Point{25, 5}));

  // A C shape whose centroid falls in the notch: the widest inside span.
  Ring c = {{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 8}, {10, 8}, {10, 10}, {0, 10}, {0, 0}};
  auto p = representative_point(MultiPolygon{{{c}}});
  ASSERT_TRUE(p);
  EXPECT_TRUE(polygon_contains({c}, p->x, p->y));
  EXPECT_DOUBLE_EQ(p->x, 5);
}

TEST(GeometryHelpers, BoxAndDistanceHits) {
  EXPECT_TRUE(intersects_box(Point{1, 1}, BBox{1, 0, 2, 2}));
  EXPECT_FALSE(intersects_box(Point{1, 1}, BBox{2, 2, 0, 0}));
  EXPECT_TRUE(intersects_box(MultiLineString{{{{-5, 5}, {15, 5}}}}, BBox{4, 4, 6, 6}));  // crosses, no vertex inside
  EXPECT_FALSE(intersects_box(MultiLineString{{{{-5, 0}, {0, -5}}}}, BBox{1, 1, 6, 6}));
  EXPECT_TRUE(intersects_box(MultiPolygon{{{kSquare}}}, BBox{4, 4, 6, 6}));  // box inside polygon
  EXPECT_TRUE(intersects_box(MultiPolygon{{{kSquare}}}, BBox{9, -5, 11, 15}));

  EXPECT_TRUE(within_distance(Point{0, 0}, 3, 4, 5));
  EXPECT_FALSE(within_distance(Point{0, 0}, 3, 4, 4.99));
  EXPECT_TRUE(within_distance(MultiLineString{{{{0, 0}, {10, 0}}}}, 5, 1, 1));
  EXPECT_TRUE(within_distance(MultiPolygon{{{kSquare}}}, 5, 5, 0));
  EXPECT_TRUE(within_distance(MultiPolygon{{{kSquare}}}, 11, 5, 1));
  EXPECT_FALSE(within_distance(MultiLineString{{{}}}, 0, 0, 100));
}

TEST(GeometryHelpers, VertexEdits) {
  Geometry poly = MultiPolygon{{{kSquare}}};
  EXPECT_EQ(vertex_count(poly), 5u);
  EXPECT_EQ(vertex_at(poly, {0, 0, 3}), (Point{0, 10}));
  EXPECT_EQ(vertex_at(poly, {0, 0, 4}), std::nullopt);
  EXPECT_EQ(vertex_at(poly, {0, 1, 0}), std::nullopt);

  auto moved = move_vertex(poly, {0, 0, 0}, -1, -1);
  ASSERT_TRUE(moved);
  const auto& ring = std::get<MultiPolygon>(*moved).polygons[0][0];
  EXPECT_EQ(ring.front(), (Point{-1, -1}));
  EXPECT_EQ(ring.back(), (Point{-1, -1}));

  auto inserted = insert_vertex(poly, {0, 0, 3}, 0, 5);
  ASSERT_TRUE(inserted);
  const auto& r2 = std::get<MultiPolygon>(*inserted).polygons[0][0];
  EXPECT_EQ(r2.size(), 6u);
  EXPECT_EQ(r2[4], (Point{0, 5}));
  EXPECT_EQ(r2.back(), (Point{0, 0}));
  EXPECT_EQ(insert_vertex(MultiPoint{{{1, 1}}}, {0, 0, 0}, 2, 2), std::nullopt);

  auto deleted = delete_vertex(poly, {0, 0, 0});
  ASSERT_TRUE(deleted);
  const auto& r3 = std::get<MultiPolygon>(*deleted).polygons[0][0];
  EXPECT_EQ(r3.size(), 4u);
  EXPECT_EQ(r3.front(), r3.back());

  Geometry triangle = MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}};
  EXPECT_EQ(delete_vertex(triangle, {0, 0, 1}).error(), "a polygon ring keeps at least three vertices");
  EXPECT_EQ(delete_vertex(Point{1, 1}, {0, 0, 0}).error(), "a point has only one vertex");
  EXPECT_EQ(delete_vertex(Point{1, 1}, {0, 0, 1}).error(), "no such vertex");
  EXPECT_EQ(delete_vertex(MultiPoint{{{1, 1}}}, {0, 0, 0}).error(), "a multipoint keeps at least one point");
  EXPECT_EQ(delete_vertex(MultiLineString{{{{0, 0}, {1, 1}}}}, {0, 0, 0}).error(),
            "a line keeps at least two vertices");
}

TEST(GeometryHelpers, GeodesicMeasure) {
  EXPECT_EQ(geodesic_measure(MultiPoint{{{1, 1}}}, MeasureKind::Area), std::nullopt);
  EXPECT_EQ(geodesic_measure(Point{1, 1}, MeasureKind::Length), std::nullopt);
  EXPECT_EQ(geodesic_measure(MultiPolygon{{{{{0, 0}, {400, 0}, {400, 1}, {0, 0}}}}}, MeasureKind::Area), std::nullopt);
  EXPECT_TRUE(geodesic_measure(MultiPolygon{{{{{190, 0}, {191, 0}, {191, 1}, {190, 0}}}}}, MeasureKind::Area));
  EXPECT_EQ(geodesic_measure(MultiLineString{{{}, {}}}, MeasureKind::Length), std::nullopt);
  EXPECT_EQ(geodesic_measure(MultiLineString{{{{0, 0}, {1, 0}}}}, MeasureKind::Area), std::nullopt);

  Ring outer = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}};
  Ring hole = {{0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}, {0.5, 0.5}};
  auto whole = geodesic_measure(MultiPolygon{{{outer}}}, MeasureKind::Area);
  auto holed = geodesic_measure(MultiPolygon{{{outer, hole}}}, MeasureKind::Area);
  auto inner = geodesic_measure(MultiPolygon{{{hole}}}, MeasureKind::Area);
  EXPECT_NEAR(*holed, *whole - *inner, 1e-3);
  auto per = geodesic_measure(MultiPolygon{{{outer, hole}}}, MeasureKind::Perimeter);
  EXPECT_GT(*per, *geodesic_measure(MultiPolygon{{{outer}}}, MeasureKind::Perimeter));
}

TEST(GeometryHelpers, RingCentroidAndScanMask) {
  EXPECT_EQ(ring_centroid({}), std::nullopt);
  EXPECT_EQ(ring_centroid({{0, 0}, {2, 2}}), (Point{1, 1}));
  EXPECT_EQ(ring_centroid(kSquare), (Point{5, 5}));
  ScanMask m = scanline_inside_mask(kSquare, 5, BBox{-10, 0, 22, 10});
  // Columns at x = -10 + j/2: inside for -0 < x < 10, i.e. j = 20..39.
  EXPECT_FALSE(m[19]);
  EXPECT_TRUE(m[20]);
  EXPECT_TRUE(m[39]);
  EXPECT_FALSE(m[40]);
  EXPECT_TRUE(scanline_inside_mask({{0, 0}, {1, 1}}, 0.5, BBox{0, 0, 1, 1}).none());
}

}  // namespace
}  // namespace tolvane::data::geometry
