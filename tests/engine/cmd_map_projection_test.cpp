// map.projection, map.projections, map.graticule and map.reloadWebLayers
// through the session: the toggles, preset parameters merged into the text,
// codes that stand for Web Mercator, refusals that keep the map as it was.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "map/map.hpp"

namespace cmd_map_projection_test {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

struct Fixture {
  Session s{Project::create("Untitled")};
  std::string run(std::string_view id, const json& params) {
    auto r = s.run(id, params);
    return r ? r->dump() : r.error();
  }
  std::string projection(const json& params) {
    auto r = s.run("map.projection", params);
    if (!r) return r.error();
    return (*r)["projection"].get<std::string>();
  }
};

TEST(MapProjection, TogglesWordsAndPresetParameters) {
  Fixture f;
  EXPECT_EQ(f.run("map.projection", json::object()), R"({"label":"Globe","projection":"globe"})");
  EXPECT_EQ(f.run("map.projection", json::object()), R"({"label":"Web Mercator","projection":"mercator"})");
  EXPECT_EQ(f.projection({{"type", "robinson"}}), "robinson");
  EXPECT_EQ(f.projection(json::object()), "globe");
  EXPECT_EQ(f.projection(json::object()), "mercator");  // not back to Robinson

  const std::pair<const char*, const char*> words[] = {
      {"Web Mercator", "mercator"}, {"WEB_MERCATOR", "mercator"}, {"EPSG:3857", "mercator"}, {" esri:102100 ", "mercator"},
      {"3D", "globe"},              {"Scene", "globe"},            {"global-scene", "globe"},  {"EPSG:2056", "EPSG:2056"},
  };
  for (auto [type, want] : words) EXPECT_EQ(f.projection({{"type", type}}), want) << type;

  EXPECT_EQ(f.projection({{"type", "robinson"}, {"lon_0", 150}}), "robinson +lon_0=150");
  EXPECT_EQ(f.projection({{"lon_0", -30}}), "robinson +lon_0=-30");
  EXPECT_EQ(f.projection({{"type", "robinson +lon_0=150"}, {"lon_0", 100}, {"lat_1", nullptr}}), "robinson +lon_0=100");
  EXPECT_EQ(f.projection({{"lon_0", "150"}}), "lon_0 is a number of degrees");
  EXPECT_EQ(f.projection({{"lat_2", true}}), "lat_2 is a number of degrees");
  EXPECT_EQ(f.s.active_map().projection.text, "robinson +lon_0=100");

  EXPECT_EQ(f.projection({{"type", "globe"}}), "globe");
  EXPECT_EQ(f.projection({{"lon_0", 10}}), "only presets take lon_0, lat_1 and lat_2, not Globe");
  EXPECT_EQ(f.projection({{"type", "mercator"}, {"lon_0", 10}}), "only presets take lon_0, lat_1 and lat_2, not Web Mercator");
  EXPECT_EQ(f.s.active_map().projection.kind, map::ProjectionSetting::Kind::Globe);
  EXPECT_NE(f.projection({{"type", "no such projection"}}), "globe");
  EXPECT_EQ(f.s.active_map().projection.kind, map::ProjectionSetting::Kind::Globe);
  ASSERT_TRUE(f.s.run("edit.undo", json::object()));
  EXPECT_EQ(f.s.active_map().projection.text, "robinson +lon_0=100");
}

TEST(MapProjection, ListGraticuleAndReload) {
  Fixture f;
  auto list = f.s.run("map.projections", json::object());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 20u);
  EXPECT_EQ((*list)[0], json::parse(R"({"id":"mercator","label":"Web Mercator"})"));
  EXPECT_EQ((*list)[1], json::parse(R"({"id":"globe","label":"Globe"})"));
  EXPECT_EQ((*list)[2], json::parse(R"~({"id":"equirectangular","label":"Equirectangular (Plate Carrée)"})~"));
  EXPECT_EQ((*list)[19]["id"], "vn2000Utm49");

  auto on = [&] { return f.s.active_map().graticule.settings != "off"; };
  const bool start = on();
  EXPECT_EQ(f.run("map.graticule", json::object()), "null");
  EXPECT_NE(on(), start);
  EXPECT_EQ(f.run("map.graticule", json::object()), "null");
  EXPECT_EQ(on(), start);
  EXPECT_EQ(f.run("map.graticule", {{"on", "off"}}), "null");
  EXPECT_FALSE(on());
  EXPECT_EQ(f.run("map.graticule", {{"on", 1}}), "null");  // not a switch word: flips
  EXPECT_TRUE(on());
  EXPECT_EQ(f.run("map.graticule", {{"on", "yes"}}), "null");
  EXPECT_TRUE(on());

  auto a = f.s.run("map.reloadWebLayers", json::object());
  auto b = f.s.run("map.reloadWebLayers", json::object());
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*b)["generation"].get<uint64_t>(), (*a)["generation"].get<uint64_t>() + 1);
}

}  // namespace cmd_map_projection_test
