#include <gtest/gtest.h>

#include "analysis/geo/geodesic_area.hpp"
#include "analysis/geo_fixtures.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;

// References from GeographicLib's Planimeter and GeodSolve.
TEST(CalculateGeometry, PolygonsLinesAndPointsAgainstGeographicLib) {
  testing::TestProvider p;
  data::Dataset parcels("Parzellen", data::GeometryKind::Polygon, {{"AREA_KM2", FieldType::Text, std::nullopt}});
  // 8.40–8.60 E, 47.30–47.45 N: 251,892,392.3 m², 63,562.299 m; its hole 20,991,050.6 m², 18,670.036 m.
  data::Polygon holed{testing::rect_ring(8.40, 47.30, 8.60, 47.45), testing::rect_ring(8.45, 47.35, 8.50, 47.40)};
  std::reverse(holed[0].begin(), holed[0].end());  // clockwise outer rings measure the same
  parcels.push_feature(data::MultiPolygon{{holed}}, {"alt"});
  // Across the antimeridian (179 to -179 E, 17 to 16 S): 23,631,413,768.4 m², 648,366.533 m.
  parcels.push_feature(data::MultiPolygon{{{{{179, -17}, {-179, -17}, {-179, -16}, {179, -16}}}}}, {"Fidschi"});
  parcels.push_feature(std::nullopt, {"leer"});
  p.layers["Parzellen"] = parcels;
  auto r = run("calculateGeometry", p, {{"input", "Parzellen"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.kind, ToolResultOutput::Kind::Update);
  EXPECT_EQ(r->output.layer, "Parzellen");
  EXPECT_EQ(r->messages, std::vector<std::string>{"Calculated geometry attributes for Parzellen"});
  const auto& out = r->output.dataset;
  ASSERT_EQ(out.fields.size(), 2u);  // AREA_KM2 reused, perimeter_km added
  const auto& rows = out.features();
  EXPECT_NEAR(*rows[0].attrs[0].as_float(), (251892392.3 - 20991050.6) / 1e6, 1e-5);
  EXPECT_NEAR(*rows[0].attrs[1].as_float(), (63562.299247 + 18670.036385) / 1e3, 1e-6);
  EXPECT_NEAR(*rows[1].attrs[0].as_float(), 23631413768.4 / 1e6, 1e-3);
  EXPECT_NEAR(*rows[1].attrs[1].as_float(), 648.366533, 1e-5);
  EXPECT_EQ(rows[2].attrs[0], Value(0.0));

  data::Dataset roads("Strassen", data::GeometryKind::Polyline, {});
  roads.push_feature(data::MultiLineString{{{{8.50, 47.37}, {8.53, 47.37}}, {{8.53, 47.37}, {8.55, 47.39}}}}, {});
  p.layers["Strassen"] = roads;
  r = run("calculateGeometry", p, {{"input", "Strassen"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_NEAR(*r->output.dataset.features()[0].attrs[0].as_float(), (2265.881 + 2687.983) / 1000, 1e-6);

  data::Dataset stops("Halte", data::GeometryKind::Point, {});
  stops.push_feature(data::Point{8.5402, 47.3782}, {});
  stops.push_feature(std::nullopt, {});
  p.layers["Halte"] = stops;
  r = run("calculateGeometry", p, {{"input", "Halte"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.dataset.fields[0].name, "point_x");
  EXPECT_EQ(r->output.dataset.features()[0].attrs[1], Value(47.3782));
  EXPECT_TRUE(r->output.dataset.features()[1].attrs[0].is_null());
}

TEST(CalculateGeometry, SelfCrossingRingsAreRepairedFirst) {
  // A bow tie: two triangles of 0.01° × 0.005°, not a ring whose signed parts cancel.
  data::Geometry bow = data::MultiPolygon{{{{{8.50, 47.30}, {8.52, 47.32}, {8.52, 47.30}, {8.50, 47.32}}}}};
  auto [area, perimeter] = geo::geodesic_area_perimeter(bow);
  auto [square, square_perimeter] = geo::geodesic_area_perimeter(testing::rect(8.50, 47.30, 8.52, 47.32));
  EXPECT_NEAR(area, square / 2, square * 0.001);
  EXPECT_GT(perimeter, square_perimeter);
  EXPECT_EQ(geo::geodesic_area_perimeter(data::Point{1, 2}), (std::pair{0.0, 0.0}));
}

}  // namespace
}  // namespace tolvane::analysis
