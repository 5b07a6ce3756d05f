// Moving, turning and scaling geometries in Web Mercator metres (checked by
// hand on the sphere) and the longitude/latitude range test.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/edit/transform.hpp"

namespace tolvane::analysis::edit {
namespace {

constexpr double R = 6378137.0;
constexpr double kPi = 3.14159265358979323846;

double merc_y(double lat) { return R * std::log(std::tan(kPi / 4 + lat * kPi / 360)); }
data::Point pt(const data::Geometry& g) { return std::get<data::Point>(g); }

TEST(EditTransforms, MoveByGroundDistance) {
  auto east = pt(move_geometry(data::Point{0, 0}, 111319.49, 0));
  EXPECT_NEAR(east.x, 1.0, 1e-7);
  EXPECT_NEAR(east.y, 0.0, 1e-12);
  // At 60°N the Mercator step is twice the ground step: 1 km north on the sphere.
  auto north = pt(move_geometry(data::Point{7.85, 60.0}, 0, 1000));
  EXPECT_NEAR(R * (north.y - 60.0) * kPi / 180, 1000.0, 1.0);
  EXPECT_NEAR(north.x, 7.85, 1e-12);
  // Beyond the Mercator limit a latitude comes back at the limit.
  auto pole = pt(move_geometry(data::Point{10, 89.9}, 0, 0));
  EXPECT_NEAR(pole.y, 85.05112878, 1e-7);

  // A polygon with a hole keeps its kind, parts and ring lengths; every vertex moves.
  data::MultiPolygon square{{{{{13.40, 52.50}, {13.42, 52.50}, {13.42, 52.52}, {13.40, 52.52}, {13.40, 52.50}},
                              {{13.405, 52.505}, {13.41, 52.505}, {13.41, 52.51}, {13.405, 52.505}}}}};
  auto moved = std::get<data::MultiPolygon>(move_geometry(square, 500, -250));
  ASSERT_EQ(moved.polygons.size(), 1u);
  ASSERT_EQ(moved.polygons[0].size(), 2u);
  EXPECT_EQ(moved.polygons[0][0].size(), 5u);
  EXPECT_EQ(moved.polygons[0][1].size(), 4u);
  // 500 m east at 52.5°N: 500 / (R cos φ) radians of longitude.
  EXPECT_NEAR(moved.polygons[0][0][0].x - 13.40, 500 / (R * std::cos(52.5 * kPi / 180)) * 180 / kPi, 1e-9);
  EXPECT_LT(moved.polygons[0][1][2].y, 52.51);
}

TEST(EditTransforms, RotateAndScaleAboutAPivot) {
  const data::Point p{-3.70, 40.42};
  const double px = R * p.x * kPi / 180, py = merc_y(p.y);
  // θ = 0 and f = 1 leave the point where it was.
  auto same = pt(rotate_geometry(p, px - 5000, py + 300, 1, 0));
  EXPECT_NEAR(same.x, p.x, 1e-9);
  EXPECT_NEAR(same.y, p.y, 1e-9);
  auto same2 = pt(scale_geometry(p, px + 70, py, 1));
  EXPECT_NEAR(same2.y, p.y, 1e-9);
  // A quarter turn counter-clockwise about a pivot 1 km due west puts it 1 km due north of the pivot.
  auto turned = pt(rotate_geometry(p, px - 1000, py, 0, 1));
  EXPECT_NEAR(R * turned.x * kPi / 180, px - 1000, 1e-6);
  EXPECT_NEAR(merc_y(turned.y), py + 1000, 1e-6);
  // f = 0 collapses a line onto the pivot.
  data::MultiLineString line{{{{-3.7, 40.4}, {-3.6, 40.5}, {-3.5, 40.3}}}};
  auto collapsed = std::get<data::MultiLineString>(scale_geometry(line, px, py, 0));
  for (const auto& q : collapsed.lines[0]) {
    EXPECT_NEAR(q.x, p.x, 1e-9);
    EXPECT_NEAR(q.y, p.y, 1e-9);
  }
  // Doubling about the pivot doubles the Mercator offsets.
  auto doubled = pt(scale_geometry(data::Point{-3.69, 40.42}, px, py, 2));
  EXPECT_NEAR(R * doubled.x * kPi / 180 - px, 2 * (R * -3.69 * kPi / 180 - px), 1e-6);
}

TEST(EditTransforms, CoordinatesWithinDegrees) {
  using geometry::coords_within_degrees;
  EXPECT_FALSE(coords_within_degrees(data::Point{200, 10}, 180, true));
  EXPECT_TRUE(coords_within_degrees(data::Point{200, 10}, 360, true));
  EXPECT_FALSE(coords_within_degrees(data::Point{10, 90.5}, 360, true));
  EXPECT_FALSE(coords_within_degrees(data::MultiPoint{{{1, 2}, {NAN, 3}}}, 360, true));
  EXPECT_TRUE(coords_within_degrees(data::MultiPoint{}, 180, true));
  EXPECT_FALSE(coords_within_degrees(data::MultiPoint{}, 180, false));  // the flag is kept, not reset
  EXPECT_FALSE(coords_within_degrees(data::MultiPolygon{{{{{0, 0}, {1, 0}, {500000, 4e6}}}}}, 360, true));
}

}  // namespace
}  // namespace tolvane::analysis::edit
