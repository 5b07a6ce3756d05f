#include <cmath>

#include <gtest/gtest.h>

#include "analysis/geo/geos.hpp"
#include "analysis/geo/map_area.hpp"
#include "analysis/geo_fixtures.hpp"

namespace tolvane::analysis {
namespace {

using testing::rect;

TEST(MapArea, SquaresAddUpAndThePolesHaveNoArea) {
  // One degree at the equator on the 6,371,008.8 m sphere: R² · Δλ · sin(1°) ≈ 12,363.7 km².
  double whole = map_area::multipolygon(rect(0, 0, 1, 1));
  EXPECT_NEAR(whole / 1e6, 40589753129677.44 * (M_PI / 180) * std::sin(M_PI / 180) / 1e6, 0.5);
  EXPECT_NEAR(whole / 1e6, 12363.7, 0.1);
  double quarters = map_area::multipolygon(rect(0, 0, 0.5, 0.5)) + map_area::multipolygon(rect(0.5, 0, 1, 0.5)) +
                    map_area::multipolygon(rect(0, 0.5, 0.5, 1)) + map_area::multipolygon(rect(0.5, 0.5, 1, 1));
  EXPECT_NEAR(quarters, whole, whole * 1e-12);
  // A triangle drawn straight on the map: its two halves along a map-straight cut add up too.
  data::Ring tri{{8.0, 46.0}, {10.0, 46.0}, {8.0, 48.0}};
  data::Ring left{{8.0, 46.0}, {9.0, 46.0}, {9.0, 47.0}};
  auto mid = [](double lat) { return std::asinh(std::tan(lat * M_PI / 180)); };
  // The hypotenuse at longitude 9 crosses the map's midpoint between 46° and 48°.
  double lat_mid = std::atan(std::sinh((mid(46) + mid(48)) / 2)) * 180 / M_PI;
  left[2].y = lat_mid;
  data::Ring right{{9.0, 46.0}, {10.0, 46.0}, {9.0, lat_mid}};
  data::Ring top{{8.0, 46.0}, {9.0, lat_mid}, {8.0, 48.0}};
  EXPECT_NEAR(map_area::ring(left) + map_area::ring(right) + map_area::ring(top), map_area::ring(tri), 1e-15);
  EXPECT_EQ(map_area::multipolygon(rect(0, 86, 10, 89)), 0.0);
  // Holes are subtracted; a one-point exterior contributes nothing.
  data::Polygon holed{testing::rect_ring(0, 0, 1, 1), testing::rect_ring(0.25, 0.25, 0.75, 0.75)};
  EXPECT_NEAR(map_area::polygons({holed}, 0), whole - map_area::multipolygon(rect(0.25, 0.25, 0.75, 0.75)), 1);
  EXPECT_EQ(map_area::polygons({{{{5, 5}}}}, 7.0), 7.0);
}

TEST(SnapBound, TinyFeaturesTakeTheZoneGridAndSliversAreFlagged) {
  // A zone box of about 15 × 22 km around Zürich in map metres.
  auto lo = geo::to_mercator({8.4, 47.3}), hi = geo::to_mercator({8.6, 47.4});
  auto zone = geom::Extent{lo.x, lo.y, hi.x, hi.y};
  auto [g, rho] = overlay::snap_bound(rect(8.5, 47.31, 8.5001, 47.3101), zone);
  EXPECT_DOUBLE_EQ(g, std::ldexp(hi.x - lo.x, -30));
  EXPECT_LT(rho, 0.01);
  EXPECT_TRUE(overlay::wider_than_grid(g, rect(8.5, 47.3, 8.5001, 47.3001)));
  // A sliver 1e-10° high across the zone: narrower than the grid.
  auto sliver = rect(8.4, 47.35, 8.6, 47.35 + 1e-10);
  auto [gs, rhos] = overlay::snap_bound(sliver, zone);
  EXPECT_EQ(rhos, 1.0);
  EXPECT_FALSE(overlay::wider_than_grid(gs, sliver));
  EXPECT_EQ(overlay::snap_bound(data::Point{1, 1}, geom::Extent{}), (std::pair{0.0, 1e-9}));
}

}  // namespace
}  // namespace tolvane::analysis
