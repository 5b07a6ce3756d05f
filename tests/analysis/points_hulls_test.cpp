#include <gtest/gtest.h>

#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"
#include "data/geometry/helpers.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;

TEST(FeatureToPoint, InsideConcavePolygonsAndKeepsEmptyFeatures) {
  // An L-shaped district with a courtyard hole: its centroid would fall outside.
  data::Ring outer = {{13.30, 52.50}, {13.40, 52.50}, {13.40, 52.52}, {13.32, 52.52}, {13.32, 52.58}, {13.30, 52.58}, {13.30, 52.50}};
  data::Ring hole = {{13.301, 52.501}, {13.319, 52.501}, {13.319, 52.519}, {13.301, 52.519}, {13.301, 52.501}};
  data::Dataset ds("Bezirke", data::GeometryKind::Polygon, {{"name", FieldType::Text, std::nullopt}});
  ds.push_feature(data::Geometry(data::MultiPolygon{{{outer, hole}}}), {"Charlottenburg-Wilmersdorf"});
  ds.push_feature(std::nullopt, {"ohne Fläche"});
  testing::TestProvider p;
  p.layers["Bezirke"] = ds;
  auto r = run("Feature To Point", p, {{"input", "Bezirke"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Bezirke_Points");
  ASSERT_EQ(out.size(), 2u);
  auto pt = std::get<data::Point>(*out.features()[0].geometry);
  EXPECT_TRUE(data::geometry::polygon_contains({outer, hole}, pt.x, pt.y)) << pt.x << " " << pt.y;
  EXPECT_FALSE(out.features()[1].geometry);
  EXPECT_EQ(out.features()[1].attrs[0], Value("ohne Fläche"));
  EXPECT_EQ(r->messages[0], "Feature To Point: 2 points");
}

TEST(MinimumBoundingGeometry, AllCountsEveryFeatureNoneKeepsValues) {
  data::Dataset ds("Brunnen", data::GeometryKind::Point, {{"id", FieldType::Integer, std::nullopt}});
  for (int i = 0; i < 10; ++i) ds.push_feature(data::Geometry(data::Point{8.0 + i * 0.1, 47.0 + (i % 3) * 0.1}), {i});
  testing::TestProvider p;
  p.layers["Brunnen"] = ds;
  p.selections["Brunnen"] = {0, 1, 3};  // (8.0,47.0) (8.1,47.1) (8.3,47.0)
  auto r = run("Minimum Bounding Geometry", p, {{"input", "Brunnen"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.fields[0].name, "count");
  EXPECT_EQ(out.features()[0].attrs[0], Value(int64_t{10}));
  const auto& ring = std::get<data::MultiPolygon>(*out.features()[0].geometry).polygons[0][0];
  ASSERT_EQ(ring.size(), 4u);
  for (data::Point want : {data::Point{8.0, 47.0}, data::Point{8.1, 47.1}, data::Point{8.3, 47.0}}) {
    bool found = false;
    for (const auto& q : ring) found = found || (std::fabs(q.x - want.x) < 1e-9 && std::fabs(q.y - want.y) < 1e-9);
    EXPECT_TRUE(found) << want.x << " " << want.y;
  }
  EXPECT_EQ(r->messages[0], "Minimum Bounding Geometry: 1 hulls");
  p.selections.clear();
  auto each = run("convexHull", p, {{"input", "Brunnen"}, {"group", "none"}});
  ASSERT_TRUE(each) << each.error();
  EXPECT_EQ(each->output.dataset.size(), 10u);
  EXPECT_EQ(each->output.dataset.features()[4].attrs[0], Value(int64_t{4}));
}

}  // namespace
}  // namespace tolvane::analysis
