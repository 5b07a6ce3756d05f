#include <cmath>

#include <gtest/gtest.h>

#include "analysis/geo_fixtures.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace tabulate_test {

using data::FieldType;
using data::Value;
using testing::rect;

// A lon/lat rectangle is also a rectangle on the map, so its map-drawn area
// is R² · Δλ · (sin φ2 − sin φ1).
double band(double dlon, double lat1, double lat2) {
  return dlon * (std::sin(lat2 * M_PI / 180) - std::sin(lat1 * M_PI / 180));
}

struct Fixture {
  testing::TestProvider p;
  Fixture() {
    data::Dataset zones("Gemeinden", data::GeometryKind::Polygon, {{"name", FieldType::Text, std::nullopt}});
    zones.push_feature(rect(8.0, 47.0, 8.1, 47.1), {"Nord"});
    zones.push_feature(rect(8.1, 47.0, 8.2, 47.1), {"Süd"});
    zones.push_feature(std::nullopt, {"Leer"});
    p.layers["Gemeinden"] = zones;
    data::Dataset uses("Nutzung", data::GeometryKind::Polygon,
                       {{"use", FieldType::Text, std::nullopt}, {"pop", FieldType::Integer, std::nullopt},
                        {"name", FieldType::Text, std::nullopt}});
    uses.push_feature(rect(8.05, 47.02, 8.15, 47.04), {"Wald", int64_t{100}, "a"});  // half in each zone
    uses.push_feature(rect(8.02, 47.05, 8.04, 47.07), {"Acker", int64_t{30}, "b"});  // inside Nord
    uses.push_feature(rect(8.25, 47.0, 8.3, 47.1), {"Wald", int64_t{7}, "c"});       // outside every zone
    uses.push_feature(rect(8.03, 47.08, 8.04, 47.09), {"Acker", Value(), "d"});       // no value
    p.layers["Nutzung"] = uses;
  }
};

TEST(TabulateIntersection, SharesFollowTheMapAreaAndAreasTheGround) {
  Fixture fx;
  auto r = run("tabulateIntersection", fx.p,
               {{"zones", "Gemeinden"}, {"zoneFields", "name"}, {"classes", "Nutzung"}, {"classFields", "use"},
                {"sumFields", "pop"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Gemeinden_Tabulate");
  std::vector<std::string> names;
  for (const auto& f : out.fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"name", "use", "area_km2", "percentage", "pop"}));
  ASSERT_EQ(out.size(), 3u);
  const auto& acker = out.features()[0].attrs;
  EXPECT_EQ(acker[0], Value("Nord"));
  EXPECT_EQ(acker[1], Value("Acker"));
  // Planimeter: 3,378,331.2 m² and 844,191.7 m², the two Acker fields of Nord merged into one part.
  EXPECT_NEAR(*acker[2].as_float(), (3378331.2 + 844191.7) / 1e6, 1e-6);
  EXPECT_EQ(acker[4], Value(30.0));
  double pct = (band(0.02, 47.05, 47.07) + band(0.01, 47.08, 47.09)) / band(0.1, 47.0, 47.1) * 100;
  EXPECT_NEAR(*acker[3].as_float(), pct, 1e-6);
  const auto& wald_nord = out.features()[1].attrs;
  EXPECT_EQ(wald_nord[1], Value("Wald"));
  EXPECT_NEAR(*wald_nord[2].as_float(), 8.4505196, 1e-5);  // Planimeter: 8,450,519.6 m²
  EXPECT_NEAR(*wald_nord[4].as_float(), 50.0, 1e-6);
  EXPECT_NEAR(*wald_nord[3].as_float(), band(0.05, 47.02, 47.04) / band(0.1, 47.0, 47.1) * 100, 1e-6);
  const auto& wald_sued = out.features()[2].attrs;
  EXPECT_EQ(wald_sued[0], Value("Süd"));
  EXPECT_NEAR(*wald_sued[4].as_float(), 50.0, 1e-6);
  EXPECT_EQ(r->messages, (std::vector<std::string>{
                             "Tabulate Intersection: 3 rows",
                             "1 zone feature has no polygon and was left out",
                             "1 class feature has no value in 'pop', left out of its shares",
                             "1 class feature lies partly or wholly outside the zones: its value outside isn't shared out"}));
}

TEST(TabulateIntersection, FieldNamesAndErrors) {
  Fixture fx;
  // Without class fields: one row per zone; a class field named like a zone field is numbered.
  auto r = run("tabulateIntersection", fx.p,
               {{"zones", "Gemeinden"}, {"zoneFields", "name"}, {"classes", "Nutzung"}, {"output", "T"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.dataset.name, "T");
  EXPECT_EQ(r->output.dataset.size(), 2u);
  EXPECT_EQ(r->messages[0], "Tabulate Intersection: 2 rows");
  r = run("tabulateIntersection", fx.p,
          {{"zones", "Gemeinden"}, {"zoneFields", "name"}, {"classes", "Nutzung"}, {"classFields", "name"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.dataset.fields[1].name, "name_2");
  struct Case {
    nlohmann::json extra;
    const char* error;
  } cases[] = {
      {{{"zoneFields", nlohmann::json::array()}}, "'Zone Fields' is required"},
      {{{"sumFields", "use"}}, "the sum field 'use' is not numeric"},
      {{{"classFields", "pop"}, {"sumFields", "pop"}}, "the sum field 'pop' can't also be a class field"},
  };
  for (const auto& c : cases) {
    nlohmann::json params = {{"zones", "Gemeinden"}, {"zoneFields", "name"}, {"classes", "Nutzung"}};
    for (const auto& [k, v] : c.extra.items()) params[k] = v;
    auto e = run("tabulateIntersection", fx.p, params);
    ASSERT_FALSE(e) << c.error;
    EXPECT_EQ(e.error(), c.error);
  }
  data::Dataset pts("Punkte", data::GeometryKind::Point, {});
  fx.p.layers["Punkte"] = pts;
  auto e = run("tabulateIntersection", fx.p, {{"zones", "Gemeinden"}, {"zoneFields", "name"}, {"classes", "Punkte"}});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "'Punkte' is not a polygon layer");
}

}  // namespace tabulate_test
}  // namespace tolvane::analysis
