// map.search: coordinates in their written forms, names by rank, feature
// values with the display field, limits, and "go" to each kind of hit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/cmd/search/search.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"

namespace cmd_search_test {

using namespace tolvane;
using namespace tolvane::engine;
using namespace tolvane::engine::cmd;
using nlohmann::json;

TEST(MapSearch, CoordinatesInTheirWrittenForms) {
  struct Case {
    const char* text;
    std::optional<std::pair<double, double>> lon_lat;
  };
  const Case cases[] = {
      {"40.7, -74.0", std::pair{-74.0, 40.7}},
      {"40 -74", std::pair{-74.0, 40.0}},
      {"40°42'N 74°0'W", std::pair{-74.0, 40.7}},
      {"74°0'W 40°42'N", std::pair{-74.0, 40.7}},
      {"N 40 42 W 74", std::pair{-74.0, 40.7}},
      {"40°42′30″ −74°", std::pair{-74.0, 40.0 + 42.0 / 60 + 30.0 / 3600}},
      {"-0 30, 10", std::pair{10.0, -0.5}},
      {"120 45", std::pair{120.0, 45.0}},
      {"59.33; 18.07", std::pair{18.07, 59.33}},
      {"40°42'N 74°0'N", std::nullopt},
      {"95 100", std::nullopt},
      {"40 60 0, 74", std::nullopt},
      {"40-74", std::nullopt},
      {"40, 74,", std::nullopt},
      {"40 N 74", std::nullopt},
      {"north 40 74", std::nullopt},
      {"40 74 12", std::nullopt},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = search::parse_coordinate(c.text);
    ASSERT_EQ(got.has_value(), c.lon_lat.has_value()) << c.text;
    if (!got) continue;
    EXPECT_NEAR(got->first, c.lon_lat->first, 1e-12) << c.text;
    EXPECT_NEAR(got->second, c.lon_lat->second, 1e-12) << c.text;
  }
  EXPECT_EQ(search::short_decimal(12.5), "12.5");
  EXPECT_EQ(search::short_decimal(10.0), "10");
  EXPECT_EQ(search::short_decimal(1.23456789), "1.234568");
  EXPECT_EQ(search::short_decimal(-0.0000001), "0");
}

constexpr const char* kTowns = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"kod":42,"NAME":"Brno","pop":42.0,"pozn":"krajské město"},"geometry":{"type":"Point","coordinates":[16.61,49.19]}},
 {"type":"Feature","properties":{"kod":4000,"NAME":"Ústí nad Labem","pop":9.5,"pozn":"4242"},"geometry":{"type":"Point","coordinates":[14.03,50.66]}},
 {"type":"Feature","properties":{"kod":7,"NAME":"Roads end","pop":1,"pozn":null},"geometry":{"type":"Point","coordinates":[15.0,50.0]}}]})";
constexpr const char* kRoads = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"ref":"D1","popis":"Praha – Brno"},"geometry":{"type":"LineString","coordinates":[[14.5,50.0],[16.6,49.2]]}}]})";

struct Fixture {
  Session s{Project::create("Untitled")};
  Fixture() {
    for (auto [file, text] : {std::pair{"Main Roads.geojson", kRoads}, {"města.geojson", kTowns}}) {
      auto r = s.run("layer.addDataText", {{"fileName", file}, {"text", text}});
      EXPECT_TRUE(r) << r.error();
    }
    s.active_map_mut().bookmarks.push_back({"roads", s.active_map().camera, ""});
  }
  json run(const json& params) {
    auto r = s.run("map.search", params);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }
  std::string error(const json& params) {
    auto r = s.run("map.search", params);
    return r ? "ran" : r.error();
  }
};

TEST(MapSearch, NamesValuesAndLimits) {
  Fixture f;
  json r = f.run({{"query", " Roads "}});
  ASSERT_GE(r["hits"].size(), 3u);
  EXPECT_EQ(r["hits"][0]["kind"], "layer");
  EXPECT_EQ(r["hits"][0]["label"], "Main Roads");
  EXPECT_EQ(r["hits"][1], json::parse(R"({"kind":"bookmark","label":"roads"})"));
  EXPECT_EQ(r["hits"][2]["kind"], "feature");
  EXPECT_EQ(r["hits"][2]["label"], "Roads end");
  EXPECT_EQ(r["hits"][2]["name"], nullptr);  // matched in the display field itself
  EXPECT_EQ(r["hits"][2]["field"], "NAME");

  // A number matches whole and float values exactly, and text holding it.
  r = f.run({{"query", "42"}});
  ASSERT_EQ(r["hits"].size(), 2u);
  EXPECT_EQ(r["hits"][0], json::parse(R"({"kind":"feature","layer":2,"layerName":"města","row":0,"field":"kod","label":"42","name":"Brno"})"));
  EXPECT_EQ(r["hits"][1], json::parse(R"({"kind":"feature","layer":2,"layerName":"města","row":1,"field":"pozn","label":"4242","name":"Ústí nad Labem"})"));

  r = f.run({{"query", "ÚSTÍ"}});
  ASSERT_EQ(r["hits"].size(), 1u);
  EXPECT_EQ(r["hits"][0]["label"], "Ústí nad Labem");
  EXPECT_EQ(r["hits"][0]["name"], nullptr);
  r = f.run({{"query", "brno"}});
  ASSERT_EQ(r["hits"].size(), 2u);
  EXPECT_EQ(r["hits"][0]["label"], "Brno");  // the exact match first
  EXPECT_EQ(r["hits"][1]["label"], "Praha – Brno");
  EXPECT_EQ(r["hits"][1]["name"], nullptr);  // the roads have no display field

  // The coordinate comes first; with a full stop no value is looked for.
  r = f.run({{"query", "49.19, 16.61"}});
  ASSERT_EQ(r["hits"].size(), 1u);
  EXPECT_EQ(r["hits"][0], json::parse(R"({"kind":"coordinate","lon":16.61,"lat":49.19,"label":"49.19, 16.61"})"));
  r = f.run({{"query", "42 7"}});
  EXPECT_EQ(r["hits"][0]["kind"], "coordinate");

  EXPECT_EQ(f.run({{"query", "r"}})["hits"].size(), 2u);  // one character: names only
  EXPECT_EQ(f.run({{"query", "o"}, {"limit", 0}})["hits"].size(), 1u);
  EXPECT_EQ(f.run({{"query", "o"}, {"limit", 1.9}})["hits"].size(), 1u);
  EXPECT_EQ(f.run({{"query", "ro"}, {"limit", 2.9}})["hits"].size(), 2u);
  EXPECT_EQ(f.error({{"query", "  "}}), "query is required");
  EXPECT_EQ(f.error({{"query", 42}}), "query is required");
}

TEST(MapSearch, PartialTablesAndGo) {
  Fixture f;
  map::Layer& towns = f.s.active_map_mut().layers.front();
  ASSERT_EQ(towns.name, "města");
  const uint32_t towns_id = towns.id;  // the layer record may move once commands run
  for (int i = 0; i < 60000; ++i)
    towns.dataset.push_feature(data::Point{14.0 + i * 1e-5, 50.0}, {data::Value(int64_t{100000 + i}), data::Value(std::string("Obec")), data::Value(1.0), data::Value()});
  json r = f.run({{"query", "159999"}});
  EXPECT_EQ(r["partial"], json::array({towns_id}));
  EXPECT_TRUE(r["hits"].empty());  // row 60002 was not looked at
  r = f.run({{"query", "obec"}});
  EXPECT_EQ(r["hits"].size(), 5u);

  for (const json& bad : {json(1.5), json(-1), json("0"), json::array({0})})
    EXPECT_EQ(f.error({{"query", "brno"}, {"go", bad}}), "go is true or the index of a hit (0 for the first)") << bad;
  EXPECT_EQ(f.error({{"query", "brno"}, {"go", 3}}), "no hit 3");
  EXPECT_EQ(f.error({{"query", "zzzz"}, {"go", true}}), "nothing matches 'zzzz'");
  EXPECT_EQ(f.error({{"query", "zzzz"}, {"go", false}}), "ran");

  // Going to a point feature selects exactly that row and fits 0.1 x 0.08 degrees around it.
  f.s.active_map_mut().layers.back().selection = {0};
  r = f.run({{"query", "brno"}, {"go", 0.0}});
  EXPECT_EQ(f.s.active_layer, towns_id);
  EXPECT_EQ(f.s.active_map().layers.front().selection, std::vector<uint64_t>{0});
  EXPECT_TRUE(f.s.active_map().layers.back().selection.empty());
  auto ext = f.s.run("map.extent", json::object());
  ASSERT_TRUE(ext) << ext.error();
  // The view holds the box round Brno (16.61, 49.19) and is centred on it.
  const auto& e = (*ext)["extent"];
  EXPECT_NEAR((e[0].get<double>() + e[2].get<double>()) / 2, 16.61, 1e-6);
  EXPECT_NEAR((e[1].get<double>() + e[3].get<double>()) / 2, 49.19, 1e-3);
  EXPECT_LE(e[0].get<double>(), 16.56 + 1e-9);
  EXPECT_GE(e[2].get<double>(), 16.66 - 1e-9);
  EXPECT_LE(e[1].get<double>(), 49.15 + 1e-9);
  EXPECT_GE(e[3].get<double>(), 49.23 - 1e-9);
  EXPECT_LT(e[3].get<double>() - e[1].get<double>(), 0.1);

  // A bookmark hit takes the bookmark's view as stored.
  map::Camera cam = f.s.active_map().camera;
  cam.center = {1800000.0, 6300000.0};
  cam.res = 12.5;
  cam.bearing = 30;
  f.s.active_map_mut().bookmarks.push_back({"Brněnská přehrada", cam, ""});
  r = f.run({{"query", "přehrada"}, {"go", true}});
  EXPECT_EQ(f.s.active_map().camera.center, cam.center);
  EXPECT_EQ(f.s.active_map().camera.res, 12.5);
  EXPECT_EQ(f.s.active_map().camera.bearing, 30);
  ASSERT_TRUE(f.s.run("edit.undo", json::object()));
  EXPECT_NE(f.s.active_map().camera.res, 12.5);
}

}  // namespace cmd_search_test
