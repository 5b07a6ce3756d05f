#include <gtest/gtest.h>

#include <fmt/format.h>

#include "analysis/geo_reference.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"
#include "analysis/values/convert.hpp"

namespace tolvane::analysis {
namespace overlay_test {

using data::FieldType;
using data::Value;
using testing::area_deg;
using testing::box_ring;
using testing::length_deg;

data::Geometry polys(std::vector<data::Polygon> p) { return data::Geometry(data::MultiPolygon{std::move(p)}); }

std::string wkt_box(double x0, double y0, double x1, double y1) {
  return fmt::format("ST_GeomFromText('POLYGON(({0} {1},{2} {1},{2} {3},{0} {3},{0} {1}))')", x0, y0, x1, y1);
}

// Vienna parcels cut by two overlapping district polygons.
testing::TestProvider parcels_and_districts() {
  testing::TestProvider p;
  data::Dataset parcels("Flurstücke", data::GeometryKind::Polygon, {{"nr", FieldType::Text, std::nullopt}});
  parcels.push_feature(polys({{box_ring(16.30, 48.20, 16.34, 48.22)}, {box_ring(16.32, 48.21, 16.36, 48.23)}}), {"A"});
  parcels.push_feature(polys({{box_ring(16.35, 48.19, 16.40, 48.24), box_ring(16.36, 48.20, 16.38, 48.22)}}), {"B"});
  parcels.push_feature(polys({{box_ring(17.0, 49.0, 17.1, 49.1)}}), {"C"});
  parcels.push_feature(std::nullopt, {"ohne"});
  p.layers["Flurstücke"] = parcels;
  data::Dataset districts("Bezirke", data::GeometryKind::Polygon, {{"name", FieldType::Text, std::nullopt}});
  districts.push_feature(polys({{box_ring(16.31, 48.18, 16.37, 48.215)}}), {"Innere Stadt"});
  districts.push_feature(polys({{box_ring(16.365, 48.205, 16.39, 48.26)}}), {"Leopoldstadt"});
  p.layers["Bezirke"] = districts;
  return p;
}

// The area against SpatiaLite's answer for the same shapes, when ogrinfo is there.
void expect_area_near(double got, const std::string& sql) {
  if (auto want = testing::spatialite_number(sql)) {
    EXPECT_NEAR(got, *want, 1e-9) << sql;
  }
}

const std::string kA = "ST_Union(" + wkt_box(16.30, 48.20, 16.34, 48.22) + "," + wkt_box(16.32, 48.21, 16.36, 48.23) + ")";
const std::string kB = "ST_Difference(" + wkt_box(16.35, 48.19, 16.40, 48.24) + "," + wkt_box(16.36, 48.20, 16.38, 48.22) + ")";
const std::string kDistricts = "ST_Union(" + wkt_box(16.31, 48.18, 16.37, 48.215) + "," + wkt_box(16.365, 48.205, 16.39, 48.26) + ")";

TEST(Clip, PolygonAreasMatchSpatiaLite) {
  auto p = parcels_and_districts();
  auto r = run("clip", p, {{"input", "Flurstücke"}, {"clip", "Bezirke"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Flurstücke_Clip");
  EXPECT_EQ(r->messages[0], "Clip: 2 features kept");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.features()[0].attrs[0], Value("A"));
  EXPECT_EQ(out.features()[1].attrs[0], Value("B"));
  // Hand arithmetic for the overlapping parts of A: the union inside the districts.
  double a = area_deg(*out.features()[0].geometry);
  expect_area_near(a, "ST_Area(ST_Intersection(" + kA + "," + kDistricts + "))");
  EXPECT_NEAR(a, 0.03 * 0.015 + 0.04 * 0.005 - 0.02 * 0.005, 1e-9);  // both parts inside Innere Stadt, their overlap once
  expect_area_near(area_deg(*out.features()[1].geometry), "ST_Area(ST_Intersection(" + kB + "," + kDistricts + "))");
}

TEST(Erase, KeepsOutsideCopiesUntouchedAndSkipsEmpty) {
  auto p = parcels_and_districts();
  auto r = run("erase", p, {{"input", "Flurstücke"}, {"erase", "Bezirke"}, {"output", "  Rest  "}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Rest");
  EXPECT_EQ(r->messages[0], "Erase: 3 features remain");
  ASSERT_EQ(out.size(), 3u);
  expect_area_near(area_deg(*out.features()[0].geometry), "ST_Area(ST_Difference(" + kA + "," + kDistricts + "))");
  expect_area_near(area_deg(*out.features()[1].geometry), "ST_Area(ST_Difference(" + kB + "," + kDistricts + "))");
  EXPECT_EQ(out.features()[2].geometry, p.layers["Flurstücke"].features()[2].geometry);
}

TEST(ClipErase, PointsOnEdgesAndLinesThroughDistricts) {
  auto p = parcels_and_districts();
  data::Dataset wells("Brunnen", data::GeometryKind::Point, {{"id", FieldType::Integer, std::nullopt}});
  wells.push_feature(data::Geometry(data::Point{16.31, 48.19}), {1});   // on the west edge
  wells.push_feature(data::Geometry(data::Point{16.33, 48.19}), {2});   // inside
  wells.push_feature(data::Geometry(data::Point{16.20, 48.19}), {3});   // outside
  p.layers["Brunnen"] = wells;
  auto clipped = run("clip", p, {{"input", "Brunnen"}, {"clip", "Bezirke"}});
  ASSERT_TRUE(clipped) << clipped.error();
  ASSERT_EQ(clipped->output.dataset.size(), 2u);
  EXPECT_EQ(clipped->output.dataset.features()[0].attrs[0], Value(int64_t{1}));
  auto erased = run("erase", p, {{"input", "Brunnen"}, {"erase", "Bezirke"}});
  ASSERT_TRUE(erased) << erased.error();
  ASSERT_EQ(erased->output.dataset.size(), 1u);
  EXPECT_EQ(erased->output.dataset.features()[0].attrs[0], Value(int64_t{3}));

  data::Dataset roads("Straßen", data::GeometryKind::Polyline, {{"name", FieldType::Text, std::nullopt}});
  roads.push_feature(data::Geometry(data::MultiLineString{{{{16.0, 48.2}, {17.0, 48.2}}}}), {"Gürtel"});
  roads.push_feature(data::Geometry(data::MultiLineString{{{{16.38, 48.0}, {16.38, 48.3}}}}), {"Nord-Süd"});
  p.layers["Straßen"] = roads;
  auto lines = run("clip", p, {{"input", "Straßen"}, {"clip", "Bezirke"}});
  ASSERT_TRUE(lines) << lines.error();
  ASSERT_EQ(lines->output.dataset.size(), 2u);
  EXPECT_NEAR(length_deg(*lines->output.dataset.features()[0].geometry), 0.06, 1e-9);
  EXPECT_NEAR(length_deg(*lines->output.dataset.features()[1].geometry), 0.055, 1e-9);
  auto rest = run("erase", p, {{"input", "Straßen"}, {"erase", "Bezirke"}});
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_NEAR(length_deg(*rest->output.dataset.features()[0].geometry), 0.94, 1e-9);
  EXPECT_EQ(std::get<data::MultiLineString>(*rest->output.dataset.features()[0].geometry).lines.size(), 2u);
}

TEST(ClipErase, SelectionsRestrictBothSides) {
  auto p = parcels_and_districts();
  p.selections["Bezirke"] = {1};
  p.selections["Flurstücke"] = {1, 0};
  auto r = run("clip", p, {{"input", "Flurstücke"}, {"clip", "Bezirke"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->output.dataset.size(), 1u);  // A lies west of Leopoldstadt
  EXPECT_EQ(r->output.dataset.features()[0].attrs[0], Value("B"));
  expect_area_near(area_deg(*r->output.dataset.features()[0].geometry), "ST_Area(ST_Intersection(" + kB + "," + wkt_box(16.365, 48.205, 16.39, 48.26) + "))");
}

// Two half-overlapping squares near Frankfurt, with clashing field names.
testing::TestProvider two_squares() {
  testing::TestProvider p;
  data::Dataset a("Parcels", data::GeometryKind::Polygon,
                  {{"NAME", FieldType::Text, std::nullopt}, {"name_2", FieldType::Integer, std::nullopt}});
  a.push_feature(polys({{box_ring(8.6, 50.0, 8.8, 50.2)}}), {"in", 7});
  p.layers["Parcels"] = a;
  data::Dataset b("Zones", data::GeometryKind::Polygon, {{"NAME", FieldType::Text, std::nullopt}});
  b.push_feature(polys({{box_ring(8.7, 50.0, 8.9, 50.2)}}), {"ov"});
  b.push_feature(polys({{box_ring(9.5, 51.0, 9.6, 51.1)}}), {"far"});
  p.layers["Zones"] = b;
  return p;
}

TEST(Overlay, UnionAndSymmetricalDifferenceOfHalfOverlappingSquares) {
  auto p = two_squares();
  auto u = run("union", p, {{"input", "Parcels"}, {"overlay", "Zones"}});
  ASSERT_TRUE(u) << u.error();
  const auto& out = u->output.dataset;
  EXPECT_EQ(out.name, "Parcels_Union");
  ASSERT_EQ(out.fields.size(), 3u);
  EXPECT_EQ(out.fields[2].name, "NAME_3");
  EXPECT_EQ(u->messages[0], "Union: 4 features");
  ASSERT_EQ(out.size(), 4u);
  std::vector<std::vector<Value>> attrs = {{"in", 7, "ov"}, {"in", 7, Value{}}, {Value{}, Value{}, "ov"}, {Value{}, Value{}, "far"}};
  std::vector<double> areas = {0.02, 0.02, 0.02, 0.01};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out.features()[i].attrs, attrs[i]) << i;
    EXPECT_NEAR(area_deg(*out.features()[i].geometry), areas[i], 1e-9) << i;
  }
  auto s = run("Symmetrical Difference", p, {{"input", "Parcels"}, {"overlay", "Zones"}});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->output.dataset.name, "Parcels_SymDiff");
  EXPECT_EQ(s->messages[0], "Symmetrical Difference: 3 features");
  ASSERT_EQ(s->output.dataset.size(), 3u);
  EXPECT_EQ(s->output.dataset.features()[0].attrs[0], Value("in"));
  EXPECT_EQ(s->output.dataset.features()[1].attrs[2], Value("ov"));
}

TEST(Overlay, IntersectPointsAndIdentityLines) {
  testing::TestProvider p;
  data::Dataset zones("Zones", data::GeometryKind::Polygon, {{"z", FieldType::Integer, std::nullopt}});
  zones.push_feature(polys({{box_ring(8.0, 50.0, 8.2, 50.2)}}), {1});
  zones.push_feature(polys({{box_ring(8.1, 50.0, 8.3, 50.2)}}), {2});
  p.layers["Zones"] = zones;
  data::Dataset pts("Stops", data::GeometryKind::Point, {{"id", FieldType::Integer, std::nullopt}});
  pts.push_feature(data::Geometry(data::Point{8.15, 50.1}), {10});  // in both
  pts.push_feature(data::Geometry(data::Point{8.05, 50.1}), {11});  // in zone 1
  pts.push_feature(data::Geometry(data::Point{9.0, 50.1}), {12});   // outside
  pts.push_feature(std::nullopt, {13});
  p.layers["Stops"] = pts;
  auto i = run("intersect", p, {{"input", "Stops"}, {"overlay", "Zones"}});
  ASSERT_TRUE(i) << i.error();
  ASSERT_EQ(i->output.dataset.size(), 3u);
  EXPECT_EQ(i->output.dataset.geometry_type, data::GeometryKind::Point);
  EXPECT_EQ(i->output.dataset.features()[0].attrs, (std::vector<Value>{10, 1}));
  EXPECT_EQ(i->output.dataset.features()[1].attrs, (std::vector<Value>{10, 2}));
  EXPECT_EQ(i->output.dataset.features()[2].attrs, (std::vector<Value>{11, 1}));

  data::Dataset lines("Rhein", data::GeometryKind::Polyline, {{"km", FieldType::Integer, std::nullopt}});
  lines.push_feature(data::Geometry(data::MultiLineString{{{{7.9, 50.1}, {8.5, 50.1}}}}), {500});
  lines.push_feature(std::nullopt, {501});
  p.layers["Rhein"] = lines;
  auto id = run("identity", p, {{"input", "Rhein"}, {"overlay", "Zones"}});
  ASSERT_TRUE(id) << id.error();
  const auto& out = id->output.dataset;
  ASSERT_EQ(out.size(), 4u);  // in zone 1, in zone 2 (overlapping), the rest, the empty feature
  EXPECT_NEAR(length_deg(*out.features()[0].geometry), 0.2, 1e-9);
  EXPECT_NEAR(length_deg(*out.features()[1].geometry), 0.2, 1e-9);
  EXPECT_NEAR(length_deg(*out.features()[2].geometry), 0.3, 1e-9);
  EXPECT_EQ(out.features()[2].attrs, (std::vector<Value>{500, Value{}}));
  EXPECT_FALSE(out.features()[3].geometry);
}

TEST(Overlay, ParameterErrors) {
  auto p = two_squares();
  p.layers["Table"] = data::Dataset("Table", data::GeometryKind::Table, {});
  data::Dataset roads("Roads", data::GeometryKind::Polyline, {});
  p.layers["Roads"] = roads;
  struct Case {
    const char* tool;
    nlohmann::json params;
    const char* error;
  };
  std::vector<Case> cases = {
      {"clip", {{"input", "Parcels"}, {"clip", "Roads"}}, "'Roads' is not a polygon layer"},
      {"erase", {{"input", "Table"}, {"erase", "Zones"}}, "'Table' has no geometry"},
      {"union", {{"input", "Roads"}, {"overlay", "Zones"}}, "'Roads' is not a polygon layer"},
      {"intersect", {{"input", "Table"}, {"overlay", "Zones"}}, "'Table' has no geometry"},
      {"identity", {{"input", "Parcels"}, {"overlay", "Nowhere"}}, "no layer named 'Nowhere'"},
  };
  for (const auto& c : cases) {
    auto r = run(c.tool, p, c.params);
    ASSERT_FALSE(r) << c.tool;
    EXPECT_EQ(r.error(), c.error) << c.tool;
  }
  auto table_clip = run("clip", p, {{"input", "Table"}, {"clip", "Zones"}});
  ASSERT_TRUE(table_clip);
  EXPECT_EQ(table_clip->messages[0], "Clip: 0 features kept");
}

}  // namespace overlay_test
}  // namespace tolvane::analysis

namespace tolvane::analysis {
namespace overlay_test {

TEST(Split, OneLayerPerPolygonOrFieldValue) {
  testing::TestProvider p;
  data::Dataset roads("Roads", data::GeometryKind::Polyline, {{"ref", FieldType::Text, std::nullopt}});
  roads.push_feature(data::Geometry(data::MultiLineString{{{{6.0, 51.05}, {6.5, 51.05}}}}), {"A4"});
  roads.push_feature(data::Geometry(data::MultiLineString{{{{6.05, 51.0}, {6.05, 51.3}}}}), {"A57"});
  roads.push_feature(std::nullopt, {"ohne"});
  p.layers["Roads"] = roads;
  data::Dataset zones("Kreise", data::GeometryKind::Polygon, {{"STATE", FieldType::Text, std::nullopt}});
  zones.push_feature(polys({{box_ring(6.0, 51.0, 6.1, 51.1)}}), {"NRW"});
  zones.push_feature(polys({{box_ring(6.2, 51.0, 6.3, 51.1)}}), {" NRW\t"});
  zones.push_feature(polys({{box_ring(8.0, 53.0, 8.1, 53.1)}}), {""});
  zones.push_feature(polys({{box_ring(6.4, 51.0, 6.45, 51.1)}}), {"NRW"});
  p.layers["Kreise"] = zones;

  auto by_id = run("split", p, {{"input", "Roads"}, {"split", "Kreise"}});
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_EQ(by_id->messages[0], "Split: 3 layers (1 split area held no features)");
  const auto& items = by_id->output.items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].dataset.name, "Roads_1");
  EXPECT_EQ(items[1].dataset.name, "Roads_2");
  EXPECT_EQ(items[2].dataset.name, "Roads_4");
  ASSERT_EQ(items[0].dataset.size(), 2u);  // both roads cross the first polygon
  EXPECT_NEAR(length_deg(*items[0].dataset.features()[0].geometry), 0.1, 1e-9);
  EXPECT_NEAR(length_deg(*items[0].dataset.features()[1].geometry), 0.1, 1e-9);

  auto by_state = run("split", p, {{"input", "Roads"}, {"split", "Kreise"}, {"field", "state"}, {"output", "Zone"}});
  ASSERT_TRUE(by_state) << by_state.error();
  const auto& s = by_state->output.items;
  // "NRW" (polygons 1 and 4), " NRW\t" (its own key, the same label), "" falls back to id 3 (empty).
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].dataset.name, "Zone_NRW");
  EXPECT_EQ(s[1].dataset.name, "Zone_NRW");
  EXPECT_NEAR(length_deg(*s[0].dataset.features()[0].geometry), 0.15, 1e-9);
  EXPECT_EQ(by_state->messages[0], "Split: 2 layers (1 split area held no features)");

  auto bad = run("split", p, {{"input", "Roads"}, {"split", "Kreise"}, {"field", 5}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Split Field must be a field name, not 5");
}

TEST(Split, FloatAndIntegerValuesStayApartAndAreasAreBounded) {
  testing::TestProvider p;
  data::Dataset pts("Bäume", data::GeometryKind::Point, {});
  pts.push_feature(data::Geometry(data::Point{7.05, 50.05}), {});
  p.layers["Bäume"] = pts;
  data::Dataset zones("Zonen", data::GeometryKind::Polygon, {{"code", FieldType::Double, std::nullopt}});
  zones.push_feature(polys({{box_ring(7.0, 50.0, 7.1, 50.1)}}), {3.0});
  zones.push_feature(polys({{box_ring(7.0, 50.0, 7.2, 50.2)}}), {int64_t{3}});
  p.layers["Zonen"] = zones;
  auto r = run("split", p, {{"input", "Bäume"}, {"split", "Zonen"}, {"field", "code"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->output.items.size(), 2u);
  EXPECT_EQ(r->output.items[0].dataset.name, "Bäume_3");
  EXPECT_EQ(r->output.items[1].dataset.name, "Bäume_3");

  data::Dataset many("Raster", data::GeometryKind::Polygon, {});
  for (int i = 0; i < 1001; ++i)
    many.push_feature(polys({{box_ring(i * 0.01, 0, i * 0.01 + 0.01, 0.01)}}), {});
  p.layers["Raster"] = many;
  auto over = run("split", p, {{"input", "Bäume"}, {"split", "Raster"}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Split takes at most 1000 split areas");
}

}  // namespace overlay_test
}  // namespace tolvane::analysis

namespace tolvane::analysis {
namespace overlay_test {

TEST(Update, ReplacesCoveredPartsAndConvertsValues) {
  testing::TestProvider p;
  data::Dataset in("Nutzung", data::GeometryKind::Polygon,
                   {{"POP", FieldType::Integer, std::nullopt}, {"NAME", FieldType::Text, std::nullopt}});
  in.push_feature(polys({{box_ring(11.0, 48.0, 11.2, 48.1)}}), {500, "Acker"});
  in.push_feature(polys({{box_ring(11.3, 48.0, 11.4, 48.1)}}), {600, "Wald"});  // touches the update square only along an edge
  in.push_feature(std::nullopt, {700, "ohne"});
  p.layers["Nutzung"] = in;
  data::Dataset up("Neu", data::GeometryKind::Polygon,
                   {{"pop", FieldType::Text, std::nullopt}, {"Name", FieldType::Text, std::nullopt}});
  up.push_feature(polys({{box_ring(11.1, 48.0, 11.3, 48.1)}}), {" 1200 ", "Bauland"});
  up.push_feature(polys({{box_ring(12.0, 48.0, 12.1, 48.1)}}), {"1,200", "Park"});
  up.push_feature(polys({{box_ring(12.2, 48.0, 12.3, 48.1)}}), {"12.9", "See"});
  p.layers["Neu"] = up;
  auto r = run("update", p, {{"input", "Nutzung"}, {"update", "Neu"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Nutzung_Update");
  EXPECT_EQ(r->messages[0], "Update: 3 input features kept, 3 update features added");
  ASSERT_EQ(out.size(), 6u);
  EXPECT_NEAR(testing::area_deg(*out.features()[0].geometry), 0.1 * 0.1, 1e-9);
  EXPECT_EQ(out.features()[1].geometry, in.features()[1].geometry);
  EXPECT_FALSE(out.features()[2].geometry);
  EXPECT_EQ(out.features()[3].attrs, (std::vector<Value>{int64_t{1200}, "Bauland"}));
  EXPECT_EQ(out.features()[4].attrs, (std::vector<Value>{Value{}, "Park"}));
  EXPECT_EQ(out.features()[5].attrs, (std::vector<Value>{int64_t{12}, "See"}));
}

TEST(Update, ValueConversionTable) {
  using values::convert_to;
  struct Case {
    Value from;
    FieldType to;
    Value want;
  };
  std::vector<Case> cases = {
      {2.5, FieldType::Text, "2.5"},          {3.0, FieldType::Text, "3"},
      {true, FieldType::Text, "True"},        {int64_t{2}, FieldType::Boolean, false},
      {int64_t{1}, FieldType::Boolean, true}, {"-7", FieldType::Integer, int64_t{-7}},
      {-12.9, FieldType::Integer, int64_t{-12}}, {1e300, FieldType::Integer, Value{}},
      {"+", FieldType::Integer, Value{}},     {"inf", FieldType::Double, Value{}},
      {" 4.25 ", FieldType::Double, 4.25},    {false, FieldType::Double, 0.0},
      {int64_t{42}, FieldType::Double, 42.0}, {"99999999999999999999", FieldType::Integer, Value{}},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_to(c.from, c.to), c.want) << c.from.fmt();
}

}  // namespace overlay_test
}  // namespace tolvane::analysis
