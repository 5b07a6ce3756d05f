// Geometries cut at the edge of a projection's valid area before projection:
// parts close along the edge (densified), lines end on it, shapes wholly
// inside pass untouched. Areas and edges checked by hand arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "map/projection/map_projection.hpp"
#include "map/projection/valid_area_clip.hpp"

namespace projection_valid_area_clip_test {

using namespace tolvane;
using namespace tolvane::map;
using projection::clip_to_valid_area;

constexpr double kDeg = M_PI / 180;

data::MultiPolygon box(double x0, double y0, double x1, double y1) {
  return {{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}}};
}

// Planar area in square degrees, holes subtracted.
double area(const data::MultiPolygon& mp) {
  double total = 0;
  for (const auto& poly : mp.polygons)
    for (size_t r = 0; r < poly.size(); ++r) {
      double a = 0;
      const auto& ring = poly[r];
      for (size_t i = 0; i + 1 < ring.size(); ++i) a += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
      total += (r == 0 ? 1 : -1) * std::fabs(a) / 2;
    }
  return total;
}

TEST(ValidAreaClip, PolygonsAreClosedAlongTheEdge) {
  // Both poles inside a cap of 120 degrees about (0, 0): the edge crosses the
  // band -10..10 where cos(lon) = cos 120 / cos(lat).
  double both_poles = 0;
  constexpr int kN = 20000;
  for (int i = 0; i < kN; ++i) {
    double lat = -10 + 20.0 * (i + 0.5) / kN;
    both_poles += (std::acos(std::cos(120 * kDeg) / std::cos(lat * kDeg)) / kDeg - 100) * 20.0 / kN;
  }
  struct Row {
    const char* what;
    ValidArea area;
    data::MultiPolygon shape;
    double expected_area;
    geom::Extent expected_box;
  };
  const Row rows[] = {
      {"south polar cap: cut at 30 S", ValidArea::cap(60, 0, -90), box(10, -40, 20, -20), 100, {10, -40, 20, -30}},
      {"UTM strip: cut at 39 E", ValidArea::strip(9, 30), box(30, 50, 60, 60), 90, {30, 50, 39, 60}},
      {"box: cut at 75 N and 50 E", ValidArea::box(-35, 25, 50, 75), box(40, 70, 60, 80), 50, {40, 70, 50, 75}},
      {"box past 180: lon -170 counts as 190", ValidArea::box(60, -10, 240, 10), box(-175, 0, -100, 5), 5 * 55,
       {-175, 0, -120, 5}},
      // Stitched across 180 by a jump: one shape east of 30 E, not a band round the world.
      {"jumping ring",
       ValidArea::strip(9, 30),
       {{{{{30, 60}, {179, 60}, {-178, 60}, {-178, 70}, {179, 70}, {30, 70}, {30, 60}}}}},
       90,
       {30, 60, 39, 70}},
      {"cap holding both poles", ValidArea::cap(120, 0, 0), box(100, -10, 140, 10), both_poles,
       {100, -10, 120 + 0.5, 10}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto cut = clip_to_valid_area(r.shape, r.area);
    ASSERT_TRUE(cut);
    const auto* mp = std::get_if<data::MultiPolygon>(&*cut);
    ASSERT_TRUE(mp);
    EXPECT_NEAR(area(*mp), r.expected_area, r.expected_area * 2e-3);
    geom::Extent b = data::geometry::bbox(*cut);
    EXPECT_NEAR(b.min_x, r.expected_box.min_x, 0.01);
    EXPECT_NEAR(b.min_y, r.expected_box.min_y, 0.01);
    EXPECT_NEAR(b.max_x, r.expected_box.max_x, 0.05);
    EXPECT_NEAR(b.max_y, r.expected_box.max_y, 0.01);
    // Every point is inside the area, so every point projects.
    for (const auto& poly : mp->polygons)
      for (const auto& ring : poly)
        for (const auto& p : ring) ASSERT_TRUE(r.area.contains(p.x, p.y)) << p.x << " " << p.y;
  }
}

TEST(ValidAreaClip, LinesAreCutNotJoinedAndInsideShapesPassUntouched) {
  // A V dipping through 30 S and out again: two lines, each ending on the edge.
  data::MultiLineString v{{{{-10, -50}, {0, -20}, {10, -50}}}};
  auto cut = clip_to_valid_area(v, ValidArea::cap(60, 0, -90));
  ASSERT_TRUE(cut);
  const auto& lines = std::get<data::MultiLineString>(*cut).lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NEAR(lines[0].front().y, -50, 1e-9);
  EXPECT_NEAR(lines[0].back().y, -30, 1e-6);
  EXPECT_NEAR(lines[0].back().x, -10 + 20.0 / 3, 1e-6);  // two thirds of the way up the first leg
  EXPECT_NEAR(lines[1].front().y, -30, 1e-6);
  EXPECT_NEAR(lines[1].back().x, 10, 1e-9);

  // Wholly inside, wholly outside, points and an area everywhere: nothing to cut.
  EXPECT_FALSE(clip_to_valid_area(box(10, -80, 20, -40), ValidArea::cap(60, 0, -90)));
  EXPECT_FALSE(clip_to_valid_area(box(10, 0, 20, 10), ValidArea::cap(60, 0, -90)));
  EXPECT_FALSE(clip_to_valid_area(box(-10, 0, 20, 80), ValidArea::strip(3, 30)));
  EXPECT_FALSE(clip_to_valid_area(data::Point{0, 0}, ValidArea::cap(60, 0, -90)));
  EXPECT_FALSE(clip_to_valid_area(box(0, 0, 300, 80), ValidArea::everywhere()));
}

TEST(ValidAreaClip, PolarViewClosesAustraliaAlongThirtySouth) {
  auto p = MapProjection::cached("EPSG:3031");
  ASSERT_TRUE(p);
  // Australia's latitudes, cut at 30 S: every point projects, and the cut
  // edge lies on the circle of 30 S (radius 7,164,272.98 m by gdaltransform).
  data::Geometry g = MapProjection::split_for_view(p.get(), box(115, -38, 150, -12));
  const auto& mp = std::get<data::MultiPolygon>(g);
  ASSERT_EQ(mp.polygons.size(), 1u);
  double far = 0;
  size_t on_edge = 0;
  for (const auto& pt : mp.polygons[0][0]) {
    ASSERT_TRUE(std::isfinite(pt.x) && std::isfinite(pt.y));
    double r = std::hypot(pt.x, pt.y);
    far = std::max(far, r);
    on_edge += std::fabs(r - 7164272.98) < 1;
  }
  EXPECT_NEAR(far, 7164272.98, 1);
  EXPECT_GE(on_edge, 70u);  // 35 degrees of edge at half a degree or less
}

}  // namespace projection_valid_area_clip_test
