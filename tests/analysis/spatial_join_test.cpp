#include <cmath>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "analysis/geo_fixtures.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace spatial_join_test {

using data::FieldType;
using data::Value;
using testing::rect;

// Three districts: Altstadt and Enge share an edge, the Kanton covers both.
data::Dataset districts() {
  data::Dataset ds("Kreise", data::GeometryKind::Polygon,
                   {{"name", FieldType::Text, std::nullopt}, {"pop", FieldType::Integer, std::nullopt}});
  ds.push_feature(rect(8.50, 47.36, 8.52, 47.38), {"Altstadt", int64_t{100}});
  ds.push_feature(rect(8.52, 47.36, 8.54, 47.38), {"Enge", int64_t{50}});
  ds.push_feature(rect(8.40, 47.30, 8.60, 47.45), {"Kanton Zürich", int64_t{1000}});
  return ds;
}

struct Fixture {
  testing::TestProvider p;
  Fixture() {
    p.layers["Kreise"] = districts();
    data::Dataset t("Ziele", data::GeometryKind::Polygon, {{"name", FieldType::Text, std::nullopt}});
    t.push_feature(rect(8.505, 47.365, 8.515, 47.375), {"Hof"});
    t.push_feature(std::nullopt, {"ohne Geometrie"});
    p.layers["Ziele"] = t;
    data::Dataset lines("Strassen", data::GeometryKind::Polyline, {{"name", FieldType::Text, std::nullopt}});
    lines.push_feature(data::MultiLineString{{{{8.51, 47.37}, {8.535, 47.37}}}}, {"Quai"});
    p.layers["Strassen"] = lines;
    data::Dataset pts("Halte", data::GeometryKind::Point, {{"name", FieldType::Text, std::nullopt}});
    pts.push_feature(data::Point{8.55, 47.37}, {"Stadelhofen"});
    p.layers["Halte"] = pts;
  }
  ToolOutcome join(nlohmann::json params) { return run("spatialJoin", p, params); }
};

std::vector<std::string> names_of(const data::Dataset& ds, size_t field) {
  std::vector<std::string> out;
  for (const auto& f : ds.features()) out.push_back(f.attrs[field].fmt());
  return out;
}

TEST(SpatialJoin, MatchOptionsPickTheRightDistricts) {
  Fixture fx;
  struct Case {
    const char* match;
    int64_t count;
    const char* first;
  } cases[] = {
      {"Intersects", 2, "Altstadt"},     {"Within", 2, "Altstadt"},          {"Contains", 0, "<Null>"},
      {"Have their center in", 2, "Altstadt"},
      // Both districts cover the whole target: the tie goes to the earlier one.
      {"Largest overlap", 1, "Altstadt"}, {" closest ", 1, "Altstadt"},
  };
  for (const auto& c : cases) {
    auto r = fx.join({{"target", "Ziele"}, {"join", "Kreise"}, {"match", c.match}});
    ASSERT_TRUE(r) << c.match << ": " << r.error();
    const auto& out = r->output.dataset;
    ASSERT_EQ(out.size(), 2u) << c.match;
    EXPECT_EQ(out.fields[1].name, "join_count");
    EXPECT_EQ(out.fields[2].name, "join_name");
    EXPECT_EQ(out.features()[0].attrs[1], Value(c.count)) << c.match;
    EXPECT_EQ(out.features()[0].attrs[2].fmt(), c.first) << c.match;
    // The target without a geometry is kept with no match.
    EXPECT_EQ(out.features()[1].attrs[1], Value(int64_t{0}));
    EXPECT_TRUE(out.features()[1].attrs[2].is_null());
  }
  // A street runs 0.010° through Altstadt and 0.015° through Enge.
  fx.p.selections["Kreise"] = {0, 1};
  auto r = fx.join({{"target", "Strassen"}, {"join", "Kreise"}, {"match", "Largest overlap"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.dataset.features()[0].attrs[2], Value("Enge"));
}

TEST(SpatialJoin, DistancesAreGeodesicAndInTheGivenUnits) {
  Fixture fx;
  fx.p.selections["Kreise"] = {0, 1};  // the Kanton would contain the stop
  // GeodSolve -i: 47.37 8.55 → 47.37 8.54 is 755.294 m, → 47.37 8.52 is 2265.881 m.
  auto r = fx.join({{"target", "Halte"}, {"join", "Kreise"}, {"match", "Closest"}, {"distanceField", " dist "},
                    {"units", "Meters"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  ASSERT_EQ(out.fields.back().name, "dist");
  EXPECT_EQ(out.features()[0].attrs[2], Value("Enge"));
  EXPECT_NEAR(*out.features()[0].attrs.back().as_float(), 755.294, 0.5);

  r = fx.join({{"target", "Halte"}, {"join", "Kreise"}, {"match", "Within a distance"}, {"distance", " 2.5 "},
               {"units", "Kilometers"}, {"distanceField", "km"}, {"operation", "Join one to many"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->output.dataset.size(), 2u);
  EXPECT_EQ(names_of(r->output.dataset, 2), (std::vector<std::string>{"Enge", "Altstadt"}));
  EXPECT_NEAR(*r->output.dataset.features()[1].attrs.back().as_float(), 2.265881, 0.0005);
  EXPECT_EQ(r->messages, std::vector<std::string>{"Spatial Join: 2 features joined (2 matches)"});

  // Closest with a limit below every distance: kept, no match, no distance.
  r = fx.join({{"target", "Halte"}, {"join", "Kreise"}, {"match", "Closest"}, {"distance", 500},
               {"units", "Meters"}, {"distanceField", "d"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.dataset.features()[0].attrs[1], Value(int64_t{0}));
  EXPECT_TRUE(r->output.dataset.features()[0].attrs.back().is_null());
}

TEST(SpatialJoin, MergeRulesFoldEveryMatch) {
  Fixture fx;
  auto r = fx.join({{"target", "Ziele"},
                    {"join", "Kreise"},
                    {"prefix", ""},
                    {"merge", R"([{"field": "POP", "rule": "sum"}, {"field": "name", "rule": "join", "delimiter": " | "}])"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  // Empty prefix: the join's "name" collides with the target's and is numbered.
  EXPECT_EQ(out.fields[2].name, "name_2");
  EXPECT_EQ(out.fields[3].name, "pop");
  EXPECT_EQ(out.features()[0].attrs[2], Value("Altstadt | Kanton Zürich"));
  EXPECT_EQ(out.features()[0].attrs[3], Value(int64_t{1100}));

  r = fx.join({{"target", "Ziele"}, {"join", "Kreise"}, {"merge", R"([{"field": "name", "rule": "count"}])"},
               {"keepAll", "Keep all"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.dataset.fields[2].ty, FieldType::Integer);
  EXPECT_EQ(r->output.dataset.features()[0].attrs[2], Value(int64_t{2}));
  EXPECT_EQ(r->output.dataset.features()[1].attrs[2], Value(int64_t{0}));

  r = fx.join({{"target", "Ziele"}, {"join", "Kreise"}, {"keepAll", "Keep only matching"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.dataset.size(), 1u);
}

TEST(SpatialJoin, BadParametersFailBeforeAnyOutput) {
  Fixture fx;
  struct Case {
    nlohmann::json extra;
    const char* error;
  } cases[] = {
      {{{"distance", 5}}, "Search Distance applies only to Closest and Within a distance"},
      {{{"match", "Closest"}, {"distance", "abc"}}, "Search Distance must be a number"},
      {{{"match", "Closest"}, {"distance", -1}}, "Search Distance can't be negative"},
      {{{"match", "Within a distance"}}, "Within a distance needs a Search Distance"},
      {{{"distanceField", "d"}}, "Distance Field applies only to Closest and Within a distance"},
      {{{"operation", "Join one to many"}, {"merge", R"([{"field": "pop", "rule": "sum"}])"}},
       "Merge rules apply to Join one to one (one to many keeps each match)"},
      {{{"merge", R"([{"field": "name", "rule": "sum"}])"}}, "merge rule 'sum' needs a numeric field ('name' is not)"},
      {{{"merge", R"({"field": "pop"})"}}, R"(Merge rules must be a list such as [{"field": "units", "rule": "sum"}])"},
      {{{"merge", R"([{"field": "pop", "rule": "sum"}, {"field": "POP", "rule": "max"}])"}},
       "'POP' has more than one merge rule"},
      {{{"target", "Halte"}, {"match", "Largest overlap"}},
       "Largest overlap joins polygons to polygon or line target features"},
      {{{"join", "Nirgends"}}, "no layer named 'Nirgends'"},
  };
  for (const auto& c : cases) {
    nlohmann::json params = {{"target", "Ziele"}, {"join", "Kreise"}};
    for (const auto& [k, v] : c.extra.items()) params[k] = v;
    auto r = fx.join(params);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // Through the run path an unknown match word is refused by the choice check.
  auto r = fx.join({{"target", "Ziele"}, {"join", "Kreise"}, {"match", "touches"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Match Option"), std::string::npos) << r.error();
}

// Districts with courtyards (holes) and points scattered over them, counted
// against SpatiaLite's ST_Intersects through GDAL's SQLite dialect.
TEST(SpatialJoin, CountsAgreeWithSpatiaLite) {
  if (!testing::have_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr not installed";
  testing::Lcg rng;
  data::Dataset polys("Quartiere", data::GeometryKind::Polygon, {{"q", FieldType::Integer, std::nullopt}});
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 5; ++k) {
      double x0 = 8.45 + i * 0.03, y0 = 47.33 + k * 0.025;
      data::Polygon poly{testing::rect_ring(x0, y0, x0 + 0.034, y0 + 0.027)};  // neighbours overlap a little
      if ((i + k) % 3 == 0) poly.push_back(testing::rect_ring(x0 + 0.01, y0 + 0.008, x0 + 0.02, y0 + 0.016));
      polys.push_feature(data::MultiPolygon{{poly}}, {int64_t{i * 10 + k}});
    }
  data::Dataset pts("Baeume", data::GeometryKind::Point, {{"h", FieldType::Double, std::nullopt}});
  for (int n = 0; n < 3000; ++n)
    pts.push_feature(data::Point{8.44 + rng.next() * 0.22, 47.32 + rng.next() * 0.15}, {rng.next() * 30});

  testing::Scratch scratch;
  testing::write_geojson(scratch.path("polys.geojson"), polys);
  testing::write_geojson(scratch.path("pts.geojson"), pts);
  auto gpkg = scratch.path("ref.gpkg");
  testing::shell("ogr2ogr -f GPKG " + gpkg + " " + scratch.path("polys.geojson") + " -nln polys 2>&1");
  testing::shell("ogr2ogr -update -f GPKG " + gpkg + " " + scratch.path("pts.geojson") + " -nln pts 2>&1");
  auto text = testing::shell("ogrinfo -q " + gpkg +
                             " -dialect sqlite -sql \"SELECT a.pos AS poly, count(b.pos) AS n FROM polys a LEFT JOIN "
                             "pts b ON ST_Intersects(a.geom, b.geom) GROUP BY a.pos ORDER BY a.pos\" 2>&1");
  std::map<int64_t, int64_t> expected;
  std::istringstream lines(text);
  std::string line;
  int64_t current = -1;
  while (std::getline(lines, line)) {
    if (auto at = line.find("poly (Integer") ; at != std::string::npos) current = std::stoll(line.substr(line.find('=') + 1));
    if (auto at = line.find("n (Integer"); at != std::string::npos) expected[current] = std::stoll(line.substr(line.find('=') + 1));
  }
  ASSERT_EQ(expected.size(), polys.size()) << text;

  testing::TestProvider p;
  p.layers["Quartiere"] = polys;
  p.layers["Baeume"] = pts;
  auto r = run("spatialJoin", p, {{"target", "Quartiere"}, {"join", "Baeume"}});
  ASSERT_TRUE(r) << r.error();
  auto counted = run("countPoints", p, {{"polygons", "Quartiere"}, {"points", "Baeume"}});
  ASSERT_TRUE(counted) << counted.error();
  int64_t total = 0;
  for (size_t i = 0; i < polys.size(); ++i) {
    EXPECT_EQ(r->output.dataset.features()[i].attrs[1], Value(expected[int64_t(i)])) << "polygon " << i;
    EXPECT_EQ(counted->output.dataset.features()[i].attrs[1], Value(expected[int64_t(i)])) << "polygon " << i;
    total += expected[int64_t(i)];
  }
  EXPECT_EQ(counted->messages[0], "Summarize Within: " + std::to_string(total) + " points counted");
}

}  // namespace spatial_join_test
}  // namespace tolvane::analysis
