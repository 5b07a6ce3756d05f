#include <gtest/gtest.h>

#include <cmath>

#include "analysis/buffer/buffer_geometry.hpp"
#include "analysis/geo_reference.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;

const data::MultiPolygon& polygons_of(const data::Feature& f) { return std::get<data::MultiPolygon>(*f.geometry); }

TEST(BufferGeometry, PointCircleVerticesLieOnTheGeodesicRadius) {
  auto b = buffer::buffer_geometry(data::Point{10, 50}, 1000, 2'000'000);
  ASSERT_TRUE(b) << b.error();
  ASSERT_TRUE(b->geometry);
  const auto& ring = std::get<data::MultiPolygon>(*b->geometry).polygons.at(0).at(0);
  EXPECT_EQ(ring.size(), 129u);  // 128 segments of pi/64, no refinement needed at this size
  EXPECT_EQ(b->vertices, 129u);
  std::vector<std::array<double, 4>> pairs;
  for (const auto& p : ring) pairs.push_back({10, 50, p.x, p.y});
  auto reference = testing::geodsolve_distances(pairs);
  for (size_t i = 0; i < reference.size(); ++i) EXPECT_NEAR(reference[i], 1000, 1e-3) << i;
  // A 128-gon inscribed in the circle: 64 r^2 sin(2 pi / 128).
  if (auto area = testing::ellipsoid_area(*b->geometry)) {
    EXPECT_NEAR(*area, 64e6 * std::sin(2 * M_PI / 128), 50);
  }
}

TEST(BufferGeometry, DegenerateInputsAndBudgets) {
  EXPECT_FALSE(buffer::buffer_geometry(data::Point{10, 50}, NAN, 100)->geometry);
  EXPECT_FALSE(buffer::buffer_geometry(data::Point{10, 50}, 0, 100)->geometry);
  EXPECT_FALSE(buffer::buffer_geometry(data::Point{10, 50}, -5, 100)->geometry);
  data::Geometry line = data::MultiLineString{{{{10, 50}, {10.1, 50}}}};
  EXPECT_FALSE(buffer::buffer_geometry(line, -100, 100000)->geometry);
  data::Geometry two = data::MultiPoint{{{10, 50}, {11, 50}}};
  auto over = buffer::buffer_geometry(two, 1000, 100);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), buffer::kVertexBudgetError);
  auto exact = buffer::buffer_geometry(data::Point{10, 50}, 1000, 129);
  EXPECT_TRUE(exact && exact->geometry);
}

TEST(BufferGeometry, LongLineInGeodesicPiecesMatchesEllipsoidArea) {
  // About 400 km along the 50th parallel: cut into pieces, each in its own plane.
  data::Geometry line = data::MultiLineString{{{{10, 50}, {15.6, 50}}}};
  auto b = buffer::buffer_geometry(line, 10000, 2'000'000);
  ASSERT_TRUE(b) << b.error();
  ASSERT_TRUE(b->geometry);
  EXPECT_EQ(std::get<data::MultiPolygon>(*b->geometry).polygons.size(), 1u);
  double length = geom::geodesic_distance(10, 50, 15.6, 50);
  double want = 2 * 10000 * length + M_PI * 1e8;
  if (auto area = testing::ellipsoid_area(*b->geometry)) {
    EXPECT_NEAR(*area / want, 1.0, 0.005);
  }
}

TEST(BufferGeometry, CircleNearThePoleClosesAlongTheMeridian) {
  auto b = buffer::buffer_geometry(data::Point{0, 89.9}, 50000, 2'000'000);
  ASSERT_TRUE(b && b->geometry);
  const auto& ring = std::get<data::MultiPolygon>(*b->geometry).polygons.at(0).at(0);
  int at_pole = 0;
  for (const auto& p : ring) {
    EXPECT_LE(std::fabs(p.x), 180.0);
    if (p.y == 90) ++at_pole;
  }
  EXPECT_EQ(at_pole, 2);
  EXPECT_EQ(std::fabs(ring.front().x), 180.0);
}

data::Dataset wells() {
  data::Dataset ds("Brunnen", data::GeometryKind::Point, {{"name", FieldType::Text, std::nullopt}});
  ds.push_feature(data::Geometry(data::Point{13.40, 52.52}), {"Neptunbrunnen"});
  ds.push_feature(std::nullopt, {"verschollen"});
  ds.push_feature(data::Geometry(data::Point{13.41, 52.52}), {"Marienkirche"});
  return ds;
}

TEST(Buffer, MessagesUnitsAndDissolve) {
  testing::TestProvider p;
  p.layers["Brunnen"] = wells();
  auto r = run("buffer", p, {{"input", "Brunnen"}, {"distance", "2.50"}, {"units", "miles"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Brunnen_Buffer");
  EXPECT_EQ(out.geometry_type, data::GeometryKind::Polygon);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.features()[1].attrs[0], Value("Marienkirche"));
  ASSERT_EQ(r->messages.size(), 2u);
  EXPECT_EQ(r->messages[1], "1 of 3 features lack geometry, so they have no buffer");
  const auto& ring = polygons_of(out.features()[0]).polygons[0][0];
  EXPECT_NEAR(geom::geodesic_distance(13.40, 52.52, ring[7].x, ring[7].y), 2.5 * 1609.344, 0.01);

  auto all = run("buffer", p, {{"input", "Brunnen"}, {"distance", 1}, {"dissolve", "All"}});
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->output.dataset.size(), 1u);
  EXPECT_EQ(all->output.dataset.features()[0].attrs, (std::vector<Value>{Value{}}));
  EXPECT_EQ(polygons_of(all->output.dataset.features()[0]).polygons.size(), 1u);  // the circles overlap
  EXPECT_EQ(all->messages[0], "Buffer: 1 features at 1 Kilometers");

  auto zero = run("buffer", p, {{"input", "Brunnen"}, {"distance", 0}});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->messages.back(), "2 of 3 features made no buffer at 0 Kilometers (nothing left, or no finite coordinates)");
}

TEST(Buffer, NegativeDistanceShrinksPolygonsAndErrors) {
  testing::TestProvider p;
  data::Dataset ds("Felder", data::GeometryKind::Polygon, {});
  // Squares of about 2 km and 0.8 km side near Hannover.
  double dx = 2000 / (111320 * std::cos(52.4 * M_PI / 180)), dy = 2000 / 111262.0;
  ds.push_feature(data::Geometry(data::MultiPolygon{{{testing::box_ring(9.7, 52.4, 9.7 + dx, 52.4 + dy)}}}), {});
  ds.push_feature(data::Geometry(data::MultiPolygon{{{testing::box_ring(9.8, 52.4, 9.8 + dx * 0.4, 52.4 + dy * 0.4)}}}), {});
  p.layers["Felder"] = ds;
  auto r = run("buffer", p, {{"input", "Felder"}, {"distance", -500}, {"units", "Meters"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->output.dataset.size(), 1u);
  auto before = testing::ellipsoid_area(*ds.features()[0].geometry);
  auto after = testing::ellipsoid_area(*r->output.dataset.features()[0].geometry);
  if (before && after) {
    EXPECT_NEAR(*after / *before, 0.25, 0.01);  // 1 km of the 2 km side remains
  }
  EXPECT_EQ(r->messages.back(), "1 of 2 features made no buffer at -500 Meters (nothing left, or no finite coordinates)");

  struct Case {
    nlohmann::json params;
    const char* error;
  };
  for (const auto& c : {Case{{{"input", "Felder"}, {"distance", "abc"}}, "Distance must be a number"},
                        Case{{{"input", "Felder"}, {"distance", 5001}}, "Distance is too large (limit 5000 km)"},
                        Case{{{"input", "Keine"}, {"distance", 1}}, "no layer named 'Keine'"}}) {
    auto e = run("buffer", p, c.params);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), c.error);
  }
  EXPECT_TRUE(run("buffer", p, {{"input", "Felder"}, {"distance", -5000}}));
}

}  // namespace
}  // namespace tolvane::analysis
