#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "analysis/geo/geos.hpp"
#include "analysis/grid_index.hpp"
#include "analysis/near/near.hpp"
#include "analysis/near/shared_point.hpp"
#include "analysis/geo_fixtures.hpp"

namespace tolvane::analysis {
namespace {

using geom::Extent;
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<Extent> unit_boxes(size_t n) {
  std::vector<Extent> boxes;
  for (size_t i = 0; i < n; ++i) boxes.push_back({double(i), 0, double(i) + 0.5, 0.5});
  return boxes;
}

TEST(GridIndex, SmallListsAndCrowdedCellsReturnWhatTheyMust) {
  // 16 items: no cell map, every position whatever the box.
  auto small = GridIndex::build(unit_boxes(16));
  EXPECT_FALSE(small.cells);
  EXPECT_EQ(small.query(Extent{100, 100, 101, 101}).size(), 16u);
  EXPECT_EQ(small.memory_bytes(), 0u);

  // 17 identical boxes: both cell sizes collapse to 1e-9, all in cell (0, 0).
  std::vector<Extent> same(17, Extent{8.5, 47.3, 8.5, 47.3});
  auto crowded = GridIndex::build(same);
  ASSERT_TRUE(crowded.cells);
  EXPECT_DOUBLE_EQ(crowded.cell_width, 1e-9);
  EXPECT_EQ(crowded.cells->size(), 1u);
  EXPECT_EQ(crowded.query(Extent{8.5, 47.3, 8.5, 47.3}).size(), 17u);

  // A box without finite coordinates neither widens the bounds nor escapes cell (0, 0).
  auto boxes = unit_boxes(20);
  boxes.push_back(Extent{});
  auto g = GridIndex::build(boxes);
  ASSERT_TRUE(g.cells);
  EXPECT_EQ(g.bounds.min_x, 0);
  EXPECT_EQ(g.bounds.max_x, 19.5);
  auto corner = g.query(Extent{0, 0, 0.1, 0.1});
  // Cells are 19.5 / √21 ≈ 4.26 wide: items 0 to 4 share the first column with the empty box.
  EXPECT_EQ(corner, (std::vector<uint64_t>{0, 1, 2, 3, 4, 20}));
  // Touching the bounds along an edge still finds that edge's items; missing or inverted boxes find none.
  auto edge = g.query(Extent{19.5, 0.2, 30, 0.3});
  EXPECT_NE(std::find(edge.begin(), edge.end(), 19u), edge.end());
  EXPECT_TRUE(g.query(Extent{50, 50, 60, 60}).empty());
  EXPECT_TRUE(g.query(Extent{5, 0.4, 4, 0.1}).empty());
  EXPECT_GT(g.memory_bytes(), 21u * 8);
}

TEST(GridIndex, QueriesMatchABruteForceScan) {
  testing::Lcg rng;
  std::vector<Extent> boxes;
  for (int i = 0; i < 500; ++i) {
    double x = 5 + rng.next() * 10, y = 45 + rng.next() * 5;
    boxes.push_back({x, y, x + rng.next() * 0.4, y + rng.next() * 0.4});
  }
  auto g = GridIndex::build(boxes);
  ASSERT_TRUE(g.cells);
  for (int q = 0; q < 200; ++q) {
    double x = 4 + rng.next() * 12, y = 44 + rng.next() * 7;
    Extent box{x, y, x + rng.next(), y + rng.next()};
    auto got = g.query(box);
    ASSERT_TRUE(std::is_sorted(got.begin(), got.end()));
    for (uint64_t i = 0; i < boxes.size(); ++i) {
      if (!boxes_meet(boxes[i], box)) continue;
      ASSERT_TRUE(std::binary_search(got.begin(), got.end(), i)) << "query " << q << " lost item " << i;
    }
  }
}

TEST(NearSearch, WindowsStopAtThePolesAndTheAntimeridian) {
  EXPECT_FALSE(near::search_window(Extent{10, 89.99, 10, 89.99}, 5000));
  EXPECT_FALSE(near::search_window(Extent{179.9, 0, 179.9, 0}, 50000));
  EXPECT_FALSE(near::search_window(Extent{0, 0, 0, 0}, kInf));
  auto w = near::search_window(Extent{8.54, 47.37, 8.54, 47.37}, 1000);
  ASSERT_TRUE(w);
  // About 1 km in latitude is 0.009°; longitude is wider by 1 / cos(47.37°).
  EXPECT_NEAR(w->max_y - 47.37, 0.00904, 0.0001);
  EXPECT_NEAR((w->max_x - 8.54) * std::cos(47.37 * M_PI / 180), 0.00904, 0.0002);
  // Across the antimeridian the box test still admits a neighbour.
  EXPECT_TRUE(near::box_within_distance(Extent{179.99, 0, 179.99, 0}, Extent{-179.99, 0, -179.99, 0}, 5000));
  EXPECT_FALSE(near::box_within_distance(Extent{179.99, 0, 179.99, 0}, Extent{-179.0, 0, -179.0, 0}, 5000));
}

data::Dataset points(const std::vector<data::Point>& pts) {
  data::Dataset ds("pts", data::GeometryKind::Point, {});
  for (const auto& p : pts) ds.push_feature(data::Geometry(p), {});
  return ds;
}

TEST(NearSearch, NearestAndWithinMeasureGeodesically) {
  // Stations along the equator, one degree apart: 111,319.49 m each (WGS 84).
  std::vector<data::Point> pts;
  for (int i = 0; i < 40; ++i) pts.push_back({double(i), 0});
  auto ds = points(pts);
  std::vector<uint64_t> all(ds.size());
  for (uint64_t i = 0; i < all.size(); ++i) all[i] = i;
  auto index = near::build_index(ds, all);
  ASSERT_TRUE(index.grid.cells);

  data::Point q{10.25, 0};
  const data::Geometry qg(q);
  auto qgeo = geo::to_mercator_geo(qg);
  const near::Query query{&qg, qgeo.get(), Extent{q.x, q.y, q.x, q.y}};
  auto hit = near::find_nearest(index, query, false, 0, false, 0);
  ASSERT_TRUE(hit);
  EXPECT_EQ(index.items[hit->item].feature, 10u);
  EXPECT_NEAR(hit->distance, 0.25 * 111319.49, 0.5);

  // Skipping the nearest gives the next one; a limit below every distance gives none.
  auto next = near::find_nearest(index, query, false, 0, true, 10);
  ASSERT_TRUE(next);
  EXPECT_EQ(index.items[next->item].feature, 11u);
  EXPECT_FALSE(near::find_nearest(index, query, true, 1000, false, 0));

  // Midway between two: the lower position wins; within lists both in position order.
  data::Point mid{20.5, 0};
  const data::Geometry mg(mid);
  auto mgeo = geo::to_mercator_geo(mg);
  const near::Query mquery{&mg, mgeo.get(), Extent{mid.x, mid.y, mid.x, mid.y}};
  auto tie = near::find_nearest(index, mquery, false, 0, false, 0);
  ASSERT_TRUE(tie);
  EXPECT_EQ(index.items[tie->item].feature, 20u);
  auto within = near::within_distance(index, mquery, 200000);
  ASSERT_EQ(within.size(), 4u);
  EXPECT_EQ(index.items[within[0].item].feature, 20u);
  EXPECT_EQ(index.items[within[1].item].feature, 21u);
  EXPECT_LT(within[1].distance, within[2].distance);
}

}  // namespace
}  // namespace tolvane::analysis

namespace tolvane::analysis {
namespace {

TEST(SharedPoint, TouchingFeaturesShareAPointAndDisjointOnesNone) {
  data::Dataset ds("ds", data::GeometryKind::Polygon, {});
  ds.push_feature(testing::rect(8.50, 47.36, 8.52, 47.38), {});
  ds.push_feature(data::MultiLineString{{{{8.52, 47.37}, {8.56, 47.37}}}}, {});
  auto index = near::build_index(ds, {0, 1});
  // A point on the polygon's edge is that point.
  data::Geometry edge = data::Point{8.52, 47.37};
  auto p = near::shared_point(edge, geo::to_mercator_geo(edge).get(), *index.items[0].stored, index.items[0]);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (data::Point{8.52, 47.37}));
  // A line touching the polygon shares its end on the edge.
  auto line_geo = geo::to_mercator_geo(*index.items[1].stored);
  p = near::shared_point(*index.items[1].stored, line_geo.get(), *index.items[0].stored, index.items[0]);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->x, 8.52, 1e-9);
  EXPECT_NEAR(p->y, 47.37, 1e-9);
  // Two crossing lines meet where they cross; disjoint ones share nothing.
  data::Geometry cross = data::MultiLineString{{{{8.54, 47.36}, {8.54, 47.38}}}};
  auto cgeo = geo::to_mercator_geo(cross);
  p = near::shared_point(cross, cgeo.get(), *index.items[1].stored, index.items[1]);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->x, 8.54, 1e-9);
  EXPECT_NEAR(p->y, 47.37, 1e-9);
  data::Geometry apart = data::MultiLineString{{{{8.60, 47.36}, {8.60, 47.38}}}};
  auto ageo = geo::to_mercator_geo(apart);
  EXPECT_FALSE(near::shared_point(apart, ageo.get(), *index.items[1].stored, index.items[1]));
  auto segs = near::segments(index.items[0].prepared.geom.get());
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_TRUE(std::is_sorted(segs.begin(), segs.end(), [](const auto& a, const auto& b) {
    return std::min(a[0], a[2]) < std::min(b[0], b[2]);
  }));
}

}  // namespace
}  // namespace tolvane::analysis
