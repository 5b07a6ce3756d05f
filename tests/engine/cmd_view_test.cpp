// View effects, terrain, scene and display options and camera work through
// the session.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"

namespace cmd_view_test {

using namespace tolvane::engine;
using nlohmann::json;

TEST(CmdView, EffectsAreClampedAndReset) {
  Session s(Project::create("Untitled"));
  auto r = s.run("map.effects", {{"saturation", 250}, {"sepia", -5}, {"brightness", "12"}, {"weather", "fog"},
                                 {"sunTime", 1700000000}, {"vignette", "yes"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["saturation"], 100.0);
  EXPECT_EQ((*r)["sepia"], 0.0);
  EXPECT_EQ((*r)["brightness"], 12.0);
  EXPECT_EQ((*r)["weather"], "fog");
  EXPECT_EQ((*r)["sun_time"], 1700000000.0);
  EXPECT_EQ((*r)["vignette"], true);
  EXPECT_EQ(*s.run("map.effects", json::object()), *r) << "no parameters change nothing";
  EXPECT_EQ((*s.run("map.effects", {{"weather", 3}}))["weather"], "fog");
  EXPECT_EQ(s.run("map.effects", {{"weather", "Fog"}}).error(), "unknown weather 'Fog'");
  EXPECT_EQ(s.run("map.effects", {{"sunTime", "Now"}}).error(), R"(sunTime is seconds since 1970, "now" or null)");
  auto reset = s.run("map.effects", {{"reset", true}, {"stars", false}});
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, json::parse(R"({"stars":false,"sun_time":null,"weather":"none","vignette":false,"edges":false,
      "tilt_shift":false,"grain":false,"brightness":0.0,"contrast":0.0,"saturation":0.0,"sepia":0.0})"));
  EXPECT_GT((*s.run("map.effects", {{"sunTime", "now"}}))["sun_time"].get<double>(), 1.7e9);
}

TEST(CmdView, SceneAndDisplayOptions) {
  Session s(Project::create("Untitled"));
  s.project.maps.clear();
  EXPECT_EQ(*s.run("map.drawingMode", {{"mode", "standard"}}), (json{{"wireframe", false}}));
  EXPECT_EQ(s.project.maps.size(), 1u) << "a writing command makes the map";
  EXPECT_EQ(s.run("map.drawingMode", {{"mode", "Wireframe"}}).error(), "unknown drawing mode 'Wireframe'");
  EXPECT_EQ(*s.run("map.drawingMode", {{"mode", "wireframe"}}), (json{{"wireframe", true}}));
  EXPECT_EQ(s.run("map.clipping", json::object()).error(), "distance is required (metres)");
  EXPECT_EQ(s.run("map.clipping", {{"distance", 0}}).error(), "distance is required (metres)");
  EXPECT_EQ(*s.run("map.clipping", {{"distance", 1e9}}), (json{{"distance", 40000000.0}}));
  EXPECT_EQ(*s.run("map.clipping", {{"mode", "none"}, {"distance", 5}}), (json{{"distance", nullptr}}));
  ASSERT_TRUE(s.run("map.viewMode", {{"mode", "global"}}));
  EXPECT_EQ(s.active_map().projection.kind, tolvane::map::ProjectionSetting::Kind::Globe);
  EXPECT_EQ(s.run("map.viewMode", {{"mode", "orbit"}}).error(), "unknown view 'orbit'");

  tolvane::data::Dataset ds("Trails", tolvane::data::GeometryKind::Point, {});
  ds.push_feature(tolvane::data::Geometry{tolvane::data::Point{7.0, 46.0}}, {});
  cmd::layer::add_layer(s, std::move(ds));
  for (const auto& bad : {json(2.5), json("3"), json(1e300)})
    EXPECT_EQ(s.run("layer.priority", {{"value", bad}}).error(), "value is required (higher draws on top)");
  ASSERT_TRUE(s.run("layer.priority", {{"value", 5000}}));
  EXPECT_EQ(s.active_map().layers[0].priority, 1000);
  ASSERT_TRUE(s.run("layer.priority", {{"value", -5000}}));
  EXPECT_EQ(s.active_map().layers[0].priority, -1000);
}

TEST(CmdView, DisplayOptionsLiveOnlyWhileOpen) {
  Session s(Project::create("Untitled"));
  s.project.maps.clear();
  const std::vector<std::tuple<std::string, json, std::string>> bad = {
      {"map.colorVision", json::object(), "mode is required"},
      {"map.colorVision", {{"mode", 2}}, "mode is required"},
      {"map.colorVision", {{"mode", "colour-blind"}}, "unknown colour vision 'colour-blind'"},
      {"map.displayType", {{"mode", "Speed"}}, "unknown display type 'Speed'"},
      {"map.displayType", {{"mode", nullptr}}, "mode is required"},
      {"map.navigation", {{"mode", "firstperson"}}, "unknown navigation mode 'firstperson'"},
      {"map.navigation", json::array(), "mode is required"},
  };
  for (const auto& [id, params, error] : bad) EXPECT_EQ(s.run(id, params).error(), error) << id << params.dump();

  EXPECT_EQ(*s.run("map.colorVision", {{"mode", "  Deuteranopia "}}), (json{{"mode", "deuteranopia"}}));
  EXPECT_EQ(s.project.maps.size(), 1u) << "a writing command makes the map";
  EXPECT_EQ(*s.run("map.displayType", {{"mode", "speed"}}), (json{{"mode", "speed"}}));
  EXPECT_EQ(*s.run("map.navigator", json::object()), (json{{"navigator", true}}));
  EXPECT_EQ(*s.run("map.navigator", {{"on", 1}}), (json{{"navigator", false}})) << "a number toggles";
  EXPECT_EQ(*s.run("map.navigator", {{"on", "yes"}}), (json{{"navigator", true}}));
  EXPECT_EQ(*s.run("map.navigator", {{"on", "off"}}), (json{{"navigator", false}}));
  ASSERT_TRUE(s.run("map.navigator", {{"on", true}}));

  // First-person keeps the globe; planar flattens it into Web Mercator.
  ASSERT_TRUE(s.run("map.viewMode", {{"mode", "global"}}));
  EXPECT_EQ(*s.run("map.navigation", {{"mode", "firstPerson"}}), (json{{"mode", "firstPerson"}}));
  EXPECT_EQ(s.active_map().projection.kind, tolvane::map::ProjectionSetting::Kind::Globe);
  EXPECT_TRUE(s.active_map().view.first_person);
  EXPECT_EQ(*s.run("map.navigation", {{"mode", "planar"}}), (json{{"mode", "planar"}}));
  EXPECT_EQ(s.active_map().projection.kind, tolvane::map::ProjectionSetting::Kind::WebMercator);
  EXPECT_FALSE(s.active_map().view.first_person);
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(s.active_map().projection.kind, tolvane::map::ProjectionSetting::Kind::Globe) << "planar undoes";
  EXPECT_TRUE(s.active_map().view.first_person);

  // None of the four is saved: a map read back starts normal, quality, hidden, planar.
  auto text = project::serialize(s.project);
  auto back = project::deserialize(text);
  ASSERT_TRUE(back) << back.error();
  const auto& v = back->maps.at(0).view;
  EXPECT_EQ(v.color_vision, tolvane::map::view::ColorVisionMode::Normal);
  EXPECT_FALSE(v.display_speed);
  EXPECT_FALSE(v.navigator);
  EXPECT_FALSE(v.first_person);
  EXPECT_EQ(s.active_map().view.color_vision, tolvane::map::view::ColorVisionMode::Deuteranopia);
}

TEST(CmdView, TerrainFromTilesOrADemLayer) {
  Session s(Project::create("Untitled"));
  EXPECT_EQ(*s.run("map.terrain", {{"off", true}}), (json{{"terrain", nullptr}}));
  EXPECT_EQ(s.run("map.terrain", {{"exaggeration", 2}}).error(),
            "make a DEM raster layer the active layer first (a script can instead name a layer, or give elevation tiles)");
  const std::vector<std::pair<json, std::string>> bad = {
      {{{"tiles", "HTTPS://t.example/{Z}/{x}/{y}.png"}}, "tiles is an XYZ URL with {z}, {x} and {y}"},
      {{{"tiles", "ftp://t.example/{z}/{x}/{y}.png"}}, "tiles is a web address (http or https)"},
      {{{"tiles", "  "}}, "tiles is a web address (http or https)"},
      {{{"tiles", "https://t/{z}/{x}/{y}"}, {"encoding", "png"}}, "unknown encoding 'png' (terrarium or mapbox)"},
      {{{"tiles", "https://t/{z}/{x}/{y}"}, {"layer", "dem"}}, "give a layer or tiles, not both"},
      {{{"tiles", "https://t/{z}/{x}/{y}"}, {"exaggeration", "abc"}}, "exaggeration must be a number"},
      {{{"layer", "dem"}}, "no layer 'dem'"},
  };
  for (const auto& [params, error] : bad) EXPECT_EQ(s.run("map.terrain", params).error(), error) << params.dump();

  const size_t notices = s.notices.size();
  auto r = s.run("map.terrain", {{"tiles", " HTTPS://tiles.example/{z}/{x}/{-y}.png "}, {"encoding", " Terrain-RGB "},
                                 {"exaggeration", 50}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"source":{"tiles":"HTTPS://tiles.example/{z}/{x}/{-y}.png","encoding":"mapbox"},"exaggeration":20.0})"));
  ASSERT_EQ(s.notices.size(), notices + 1);
  EXPECT_EQ(s.notices.back().text,
            "Terrain is on: tilt the map (drag with the right button, or Shift+Up) to see the relief");
  r = s.run("map.terrain", {{"exaggeration", -1}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["exaggeration"], 0.0);
  EXPECT_EQ((*r)["source"]["encoding"], "mapbox");
  EXPECT_EQ(s.notices.size(), notices + 1) << "changing a terrain that is on says nothing";

  // A feature layer is no DEM; two layers of one name can't tell which.
  tolvane::data::Dataset ds("dem", tolvane::data::GeometryKind::Point, {});
  cmd::layer::add_layer(s, ds);
  EXPECT_EQ(s.run("map.terrain", {{"layer", "DEM"}}).error(), "'DEM' isn't a raster layer (a DEM of heights in metres)");
  ASSERT_TRUE(s.run("map.terrain", {{"off", true}}));
  EXPECT_FALSE(s.active_map().view.terrain);
}

TEST(CmdView, CameraAndWalk) {
  Session s(Project::create("Untitled"));
  s.viewport_width = 1200;
  s.viewport_height = 720;
  ASSERT_TRUE(s.run("map.goToXY", {{"lon", 0}, {"lat", 0}, {"scale", 100000}}));
  auto cam = s.run("map.camera", {{"scale", 50000}});
  ASSERT_TRUE(cam) << cam.error();
  EXPECT_NEAR((*cam)["scale"].get<double>(), 50000, 1e-6);
  EXPECT_NEAR((*cam)["lon"].get<double>(), 0, 1e-9);
  EXPECT_EQ((*cam)["projection"], "Web Mercator");
  EXPECT_EQ(s.run("map.camera", {{"lon", 200}}).error(), "longitude must be within ±180 and latitude within ±90");

  const auto before = s.active_map().camera;
  auto still = s.run("map.walk", json::object());
  ASSERT_TRUE(still);
  EXPECT_EQ(s.active_map().camera, before);
  // One step forward is 72 pixels (a tenth of 720) up the screen.
  ASSERT_TRUE(s.run("map.walk", {{"forward", 1}}));
  EXPECT_NEAR(s.active_map().camera.center[1] - before.center[1], 72 * before.res, 1e-6);
  ASSERT_TRUE(s.run("map.walk", {{"up", 100}}));
  EXPECT_NEAR(s.active_map().camera.res, before.res * std::pow(1.25, 20), before.res * 1e-9);
}

}  // namespace cmd_view_test
