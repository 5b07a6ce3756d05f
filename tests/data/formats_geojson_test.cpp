#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/formats/geojson/objects.hpp"
#include "data/formats/geojson/read.hpp"
#include "data/json/cursor.hpp"

namespace tolvane::data::geojson {
namespace {

using nlohmann::json;

io::ImportedLayer read_ok(std::string_view text) {
  auto r = read_text(text, "layer");
  EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
  return r ? std::move(*r) : io::ImportedLayer{};
}

std::string fc(std::string_view features, std::string_view extra = "") {
  return std::string(R"({"type":"FeatureCollection",)") + std::string(extra) + R"("features":[)" +
         std::string(features) + "]}";
}

TEST(GeoJsonRead, TopLevelShapes) {
  auto empty = read_ok(R"({"type":"FeatureCollection","features":[]})");
  EXPECT_EQ(empty.dataset.geometry_type, GeometryKind::Table);
  EXPECT_TRUE(empty.dataset.fields.empty());
  EXPECT_TRUE(empty.notes.empty());
  EXPECT_EQ(read_ok(R"({"type":"FeatureCollection","features":null})").dataset.size(), 0u);
  EXPECT_EQ(read_ok(R"({"type":"FeatureCollection"})").dataset.size(), 0u);

  auto bare = read_ok(R"({"type":"Point","coordinates":[1,2],"crs":{"type":"name","properties":{"name":"EPSG:2263"}}})");
  ASSERT_EQ(bare.dataset.size(), 1u);
  EXPECT_EQ(*bare.dataset.features()[0].geometry, (Geometry{Point{1, 2}}));
  EXPECT_TRUE(bare.notes.empty());
  EXPECT_FALSE(bare.dataset.crs);

  auto single = read_ok(R"({"type":"Feature","properties":{"a":1},"geometry":null})");
  ASSERT_EQ(single.dataset.size(), 1u);
  EXPECT_EQ(single.dataset.fields[0].ty, FieldType::Integer);

  // A type member after the features, and a byte-order mark, are accepted.
  auto bom = read_ok("\xEF\xBB\xBF" R"({"features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]}}],"type":"FeatureCollection"})");
  EXPECT_EQ(bom.dataset.size(), 1u);
  EXPECT_EQ(bom.dataset.geometry_type, GeometryKind::Point);
}

TEST(GeoJsonRead, Failures) {
  struct Case {
    std::string_view text;
    std::string_view want_prefix;
  };
  const Case cases[] = {
      {"[1,2]", "GeoJSON: missing \"type\""},
      {"42", "GeoJSON: missing \"type\""},
      {R"({"features":[]})", "GeoJSON: missing \"type\""},
      {R"({"type":"FeatureCollection","features":[)", "GeoJSON: EOF while parsing"},
      {R"({"type":"FeatureCollection"} x)", "GeoJSON: trailing characters at line 1 column 30"},
      {"{\"type\":\n tru}", "GeoJSON: expected ident at line 2"},
  };
  for (const Case& c : cases) {
    auto r = read_text(c.text, "x");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, DataError::Kind::Message);
    EXPECT_EQ(r.error().fmt().substr(0, c.want_prefix.size()), c.want_prefix) << r.error().fmt();
  }
  // Nesting beyond 127 levels fails; 127 is fine.
  auto nest = [](int levels) {
    std::string s = R"({"type":"FeatureCollection","x":)";
    for (int i = 1; i < levels; ++i) s += "[";
    for (int i = 1; i < levels; ++i) s += "]";
    return s + "}";
  };
  EXPECT_TRUE(read_text(nest(127), "x"));
  auto deep = read_text(nest(128), "x");
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().text.find("recursion limit exceeded"), std::string::npos);
}

// A nested property holding bytes that are not UTF-8 once ended the program
// when it was turned into text; it reads as JSON text with U+FFFD instead.
TEST(GeoJsonRead, NestedPropertyWithBadBytesReads) {
  auto r = read_text("{\"type\":\"Feature\",\"properties\":{\"name\":\"Krak\xC3\xB3w\",\"tags\":{\"\xF0t\":[\"\xFF\"]}},"
                     "\"geometry\":{\"type\":\"Point\",\"coordinates\":[19.94,50.06]}}",
                     "x");
  ASSERT_TRUE(r) << r.error().fmt();
  const auto& ds = r->dataset;
  ASSERT_EQ(ds.features().size(), 1u);
  ASSERT_EQ(ds.fields.size(), 2u);
  EXPECT_EQ(ds.features()[0].attrs[0], Value{"Krak\xC3\xB3w"});
  EXPECT_EQ(ds.features()[0].attrs[1], Value{"{\"\xEF\xBF\xBDt\":[\"\xEF\xBF\xBD\"]}"});
}

TEST(GeoJsonRead, FieldTypesWidenInFirstSeenOrder) {
  auto layer = read_ok(fc(R"({"type":"Feature","properties":{"z":1,"a":1,"t":true,"n":null,"s":1,"big":18446744073709551615,"arr":["x", 1]}},
    {"type":"Feature","properties":{"a":2.5,"t":0,"n":null,"s":"x","m":{"k":[1, 2.0]}}})"));
  const auto& f = layer.dataset.fields;
  std::vector<std::string> names;
  for (const auto& x : f) names.push_back(x.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "arr", "big", "n", "s", "t", "z", "m"}));
  auto field = [&](std::string_view n) { return *layer.dataset.field_index(n); };
  EXPECT_EQ(f[field("a")].ty, FieldType::Double);
  EXPECT_EQ(f[field("t")].ty, FieldType::Text);
  EXPECT_EQ(f[field("n")].ty, FieldType::Text);
  EXPECT_EQ(f[field("s")].ty, FieldType::Text);
  EXPECT_EQ(f[field("big")].ty, FieldType::Double);
  const auto& r0 = layer.dataset.features()[0].attrs;
  const auto& r1 = layer.dataset.features()[1].attrs;
  EXPECT_EQ(r0[field("a")], Value{1.0});
  EXPECT_EQ(r1[field("a")], Value{2.5});
  EXPECT_EQ(r0[field("t")], Value{"True"});
  EXPECT_EQ(r1[field("t")], Value{"0"});
  EXPECT_EQ(r0[field("s")], Value{"1"});
  EXPECT_EQ(r0[field("arr")], Value{R"(["x",1])"});
  EXPECT_EQ(r1[field("m")], Value{R"({"k":[1,2.0]})"});
  EXPECT_TRUE(r0[field("n")].is_null());
}

TEST(GeoJsonRead, DroppedFeaturesIdsAndNotes) {
  auto layer = read_ok(fc(R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2,3]}},
    {"type":"Feature","geometry":7},
    {"type":"Feature","geometry":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[0,0]},{"type":"Point","coordinates":[1,1]}]}},
    "stray",
    {"type":"Feature","geometry":{"type":"LineString","coordinates":[[0,0],[1e999,1]]}},
    {"type":"Feature","geometry":{"type":"GeometryCollection","geometries":[{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}]}})"));
  ASSERT_EQ(layer.dataset.size(), 3u);
  EXPECT_EQ(layer.dataset.features()[0].id, 1u);
  EXPECT_EQ(layer.dataset.features()[1].id, 2u);
  EXPECT_FALSE(layer.dataset.features()[1].geometry);
  EXPECT_EQ(layer.dataset.features()[2].id, 3u);
  EXPECT_EQ(layer.skipped, 3u);
  EXPECT_TRUE(layer.dataset.zm_dropped);
  ASSERT_EQ(layer.notes.size(), 2u);
  EXPECT_EQ(layer.notes[0], "3 features had unreadable geometry");
  EXPECT_EQ(layer.notes[1],
            "1 feature had Z or M values (heights or measures), which were dropped: Tarnwick keeps x and y only, so "
            "exports won't have them");
  // One point and one polygon: the tie goes to the polygon.
  EXPECT_EQ(layer.dataset.geometry_type, GeometryKind::Polygon);

  auto twice = read_ok(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"old":1}}],"features":[{},{}]})");
  EXPECT_EQ(twice.dataset.size(), 2u);
  EXPECT_TRUE(twice.dataset.fields.empty());
}

TEST(GeoJsonRead, CrsMember) {
  struct Case {
    std::string_view crs;
    std::string_view note;  // empty: none
  };
  std::string long_name(300, 'E');
  std::string long_crs = R"({"type":"name","properties":{"name":")" + long_name + R"("}})";
  const Case cases[] = {
      {R"({"type":"name","properties":{"name":"urn:ogc:def:crs:OGC:1.3:CRS84"}})", ""},
      {R"({"type":"name","properties":{"name":"EPSG:4326"}})", ""},
      {R"({"type":"link","properties":{"href":"x"}})",
       "GeoJSON crs of type \"link\": only named coordinate systems are supported; coordinates are read as longitude/latitude"},
      {R"({"type":"name"})", "GeoJSON crs of type \"name\": it has no properties.name; coordinates are read as longitude/latitude"},
      {R"("EPSG:4326")", "GeoJSON crs of an unknown shape: only named coordinate systems are supported; coordinates are read as longitude/latitude"},
      {R"({"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG:4326"}})",
       "GeoJSON crs \"urn:ogc:def:crs:EPSG:4326\": only EPSG codes and CRS84 are supported; coordinates are read as longitude/latitude"},
  };
  for (const Case& c : cases) {
    auto layer = read_ok(fc(R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}})",
                            std::string(R"("crs":)") + std::string(c.crs) + ","));
    if (c.note.empty()) {
      EXPECT_TRUE(layer.notes.empty()) << c.crs;
    } else {
      ASSERT_EQ(layer.notes.size(), 1u) << c.crs;
      EXPECT_EQ(layer.notes[0], c.note);
    }
    EXPECT_FALSE(layer.dataset.crs);
  }
  auto huge = read_ok(fc("", R"("crs":)" + long_crs + ","));
  ASSERT_EQ(huge.notes.size(), 1u);
  EXPECT_NE(huge.notes[0].find(std::string(80, 'E') + "\u2026\": only EPSG codes"), std::string::npos);
}

TEST(GeoJsonRead, ProjectedCrsIsConverted) {
  // UTM metres: one point converts, one far outside the zone is left out.
  auto layer = read_ok(fc(R"({"type":"Feature","geometry":{"type":"Point","coordinates":[500000,0]}},
      {"type":"Feature","geometry":{"type":"Point","coordinates":[1e8,1e8]}},
      {"type":"Feature","geometry":{"type":"Point","coordinates":[0,0]}})",
                          R"("crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::32633"}},)"));
  ASSERT_EQ(layer.dataset.size(), 2u);
  const auto& p = std::get<Point>(*layer.dataset.features()[0].geometry);
  EXPECT_NEAR(p.x, 15.0, 1e-9);
  EXPECT_NEAR(p.y, 0.0, 1e-9);
  EXPECT_EQ(layer.dataset.features()[1].id, 3u);
  EXPECT_EQ(layer.dataset.crs, Crs::epsg(32633));
  EXPECT_TRUE(layer.dataset.crs_incomplete);
  EXPECT_EQ(layer.skipped, 1u);
  ASSERT_EQ(layer.notes.size(), 1u);
  EXPECT_EQ(layer.notes[0], "1 features couldn't be converted from EPSG:32633 to longitude/latitude and were skipped");
}

TEST(GeoJsonObjects, GeometryReadingRules) {
  struct Case {
    std::string_view geometry;
    bool ok;
  };
  const Case cases[] = {
      {R"({"type":"Point","coordinates":[1]})", false},
      {R"({"type":"Point","coordinates":["1",2]})", false},
      {R"({"type":"Point","coordinates":[1,2,3,4]})", true},
      {R"({"type":"point","coordinates":[1,2]})", false},
      {R"({"type":"MultiPoint","coordinates":[[1,2],3]})", false},
      {R"({"type":"LineString","coordinates":[]})", true},
      {R"({"type":"Polygon","coordinates":[]})", true},
      {R"({"type":"Polygon"})", false},
      {R"({"type":"GeometryCollection","geometries":[]})", false},
      {R"({"type":"GeometryCollection","geometries":[{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]}]}]})", true},
  };
  for (const Case& c : cases) {
    // The direct decoder of the collection reader and the value reader agree.
    EXPECT_EQ(geometry_from_json(json::parse(c.geometry)).has_value(), c.ok) << c.geometry;
    auto layer = read_ok(fc(std::string(R"({"type":"Feature","geometry":)") + std::string(c.geometry) + "}"));
    EXPECT_EQ(layer.dataset.size(), c.ok ? 1u : 0u) << c.geometry;
  }
}

TEST(GeoJsonObjects, WritingRoundTrips) {
  Dataset d("roads", GeometryKind::Polyline, {{"name", FieldType::Text, {}}, {"v", FieldType::Double, {}}});
  d.push_feature(Geometry{MultiLineString{{{{0, 0}, {1, 1}}}}}, {Value{"a"}, Value{std::nan("")}});
  d.push_feature(Geometry{MultiLineString{{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}}}, {Value{}, Value{2.5}});
  d.push_feature(Geometry{MultiPolygon{{{{{0, 0}, {1, 0}, {0, 1}, {0, 0}}}}}}, {Value{"c"}, Value{1.0}});
  d.push_feature(std::nullopt, {Value{"d"}, Value{}});
  json v = dataset_to_value(d);
  std::string text = v.dump();
  EXPECT_EQ(text.substr(0, 12), R"({"features":)");
  EXPECT_EQ(v["features"][0]["geometry"]["type"], "LineString");
  EXPECT_EQ(v["features"][1]["geometry"]["type"], "MultiLineString");
  EXPECT_EQ(v["features"][2]["geometry"]["type"], "Polygon");
  EXPECT_TRUE(v["features"][0]["properties"]["v"].is_null());
  EXPECT_TRUE(v["features"][3]["geometry"].is_null());
  EXPECT_EQ(position_array(std::nan(""), 2).dump(), "[null,2.0]");

  auto back = read_ok(text);
  ASSERT_EQ(back.dataset.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(back.dataset.features()[i].geometry, d.features()[i].geometry);
  EXPECT_EQ(back.dataset.features()[1].attrs[1], Value{2.5});
}

TEST(JsonCursor, NumbersBeyondDoubleRangeReadAsInfinity) {
  auto mine = tolvane::data::json::parse("[1e999,-1e999,1e-999, 18446744073709551615, -9223372036854775808]");
  ASSERT_TRUE(mine);
  EXPECT_TRUE(std::isinf((*mine)[0].get<double>()));
  EXPECT_LT((*mine)[1].get<double>(), 0);
  EXPECT_EQ((*mine)[2].get<double>(), 0.0);
  EXPECT_TRUE((*mine)[3].is_number_unsigned());
  EXPECT_EQ((*mine)[4].get<int64_t>(), INT64_MIN);
  auto bad = tolvane::data::json::parse("{\"a\":\"\\ud800\"}");
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace tolvane::data::geojson
