// The layer effect commands through the session: blend, mask, swipe, raster
// rotation, display filters, aggregation and extrusion with its switches;
// what each stores, its refusals leaving the project as it was, and undo.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "map/map.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

// Districts of Ljubljana (a polygon with a hole and a two-part multipolygon),
// a river and two stations.
constexpr const char* kDistricts = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"ime":"Center","višina":14.5},"geometry":{"type":"Polygon","coordinates":[
   [[14.49,46.04],[14.53,46.04],[14.53,46.06],[14.49,46.06],[14.49,46.04]],
   [[14.50,46.045],[14.51,46.045],[14.51,46.05],[14.50,46.05],[14.50,46.045]]]}},
 {"type":"Feature","properties":{"ime":"Šiška","višina":22},"geometry":{"type":"MultiPolygon","coordinates":[
   [[[14.46,46.06],[14.48,46.06],[14.48,46.08],[14.46,46.06]]],
   [[[14.44,46.07],[14.45,46.07],[14.45,46.08],[14.44,46.07]]]]}}]})";
constexpr const char* kRiver = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"ime":"Ljubljanica"},"geometry":{"type":"LineString","coordinates":[[14.48,46.03],[14.51,46.05],[14.55,46.06]]}}]})";
constexpr const char* kStations = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"ime":"Postaja 1"},"geometry":{"type":"Point","coordinates":[14.50,46.05]}},
 {"type":"Feature","properties":{"ime":"Postaja 2"},"geometry":{"type":"Point","coordinates":[14.52,46.06]}}]})";

std::string fmt_swipe(uint32_t id, const char* position) {
  return R"({"swipe":{"layer":)" + std::to_string(id) + R"(,"position":)" + position + "}}";
}

struct Fixture {
  Session s{Project::create("Untitled")};
  Fixture() {
    add(kRiver, "reka.geojson");
    add(kStations, "postaje.geojson");
    add(kDistricts, "četrti.geojson");  // on top and active
  }
  void add(const char* text, const char* file) {
    auto r = s.run("layer.addDataText", {{"fileName", file}, {"text", text}});
    ASSERT_TRUE(r) << r.error();
  }
  map::Layer& named(std::string_view name) {
    for (auto& l : s.active_map_mut().layers)
      if (l.name == name) return l;
    throw std::runtime_error("no layer");
  }
  std::string run(std::string_view id, const json& params) {
    auto r = s.run(id, params);
    return r ? r->dump() : r.error();
  }
};

TEST(CmdEffects, BlendMaskAndSwipe) {
  Fixture f;
  for (auto [mode, code] : {std::pair{" Multiply ", 1}, {"SCREEN", 2}, {"difference", 6}}) {
    EXPECT_EQ(f.run("layer.blend", {{"mode", mode}}), "null");
    EXPECT_EQ(f.named("četrti").blend, code);
  }
  EXPECT_EQ(f.run("layer.blend", {{"mode", "dodge "}}), "unknown blend mode 'dodge '");
  EXPECT_EQ(f.run("layer.blend", {{"mode", 1}}), "mode is required");
  EXPECT_EQ(f.named("četrti").blend, 6);

  // Names compare with ASCII letters folded only; the stored name is the layer's own.
  EXPECT_EQ(f.run("layer.mask", {{"layer", "postaje"}, {"mask", "ČETRTI"}}), "no polygon layer 'ČETRTI'");
  EXPECT_EQ(f.run("layer.mask", {{"layer", "postaje"}, {"mask", "čETRTI"}}), "null");
  EXPECT_EQ(f.named("postaje").mask, "četrti");
  const std::pair<json, std::string> refusals[] = {
      {{{"layer", "postaje"}, {"mask", "reka"}}, "no polygon layer 'reka'"},
      {{{"layer", "postaje"}, {"mask", " četrti"}}, "no polygon layer ' četrti'"},
      {{{"layer", "postaje"}, {"mask", 5}}, "mask is a polygon layer's name, or null"},
      {{{"mask", "čETRTI"}}, "a layer can't mask itself"},
  };
  for (const auto& [params, error] : refusals) EXPECT_EQ(f.run("layer.mask", params), error) << params.dump();
  EXPECT_EQ(f.named("postaje").mask, "četrti");
  EXPECT_EQ(f.run("layer.mask", {{"layer", "postaje"}, {"mask", " \u3000 "}}), "null");
  EXPECT_FALSE(f.named("postaje").mask);

  const uint32_t top = f.named("četrti").id;
  const std::pair<json, std::string> swipes[] = {
      {json::object(), fmt_swipe(top, "0.5")},
      {{{"position", nullptr}}, fmt_swipe(top, "0.5")},
      {{{"position", 2}}, fmt_swipe(top, "1.0")},
      {{{"position", -1}}, fmt_swipe(top, "0.0")},
      {{{"position", 0.25}, {"off", "no"}}, fmt_swipe(top, "0.25")},
      {{{"position", "0.3"}}, "position is 0 to 1 across the view"},
      {{{"position", "x"}, {"off", true}}, "position is 0 to 1 across the view"},
  };
  for (const auto& [params, want] : swipes) EXPECT_EQ(f.run("layer.swipe", params), want) << params.dump();
  EXPECT_EQ(f.s.active_map().swipe.position, 0.25);
  EXPECT_EQ(f.run("layer.swipe", {{"off", true}}), R"({"swipe":null})");
  EXPECT_FALSE(f.s.active_map().swipe.layer);
  ASSERT_TRUE(f.s.run("edit.undo", json::object()));
  EXPECT_EQ(f.s.active_map().swipe.layer, top);
}

TEST(CmdEffects, RasterRotationAndDisplayFilters) {
  Fixture f;
  f.named("reka").raster = map::RasterLayer{};
  f.named("reka").dataset.geometry_type = data::GeometryKind::Table;
  for (auto [angle, stored] : {std::pair<json, std::string>{-90, "270.0"}, {450, "90.0"}, {360, "0.0"}, {"45", "45.0"},
                               {-360, "0.0"}, {359.5, "359.5"}}) {
    EXPECT_EQ(f.run("raster.rotation", {{"layer", "reka"}, {"angle", angle}}), R"({"angle":)" + stored + "}");
  }
  EXPECT_EQ(f.run("raster.rotation", {{"layer", "reka"}, {"angle", "north"}}), "angle is required (degrees clockwise)");
  EXPECT_NE(f.run("raster.rotation", {{"layer", "četrti"}, {"angle", 10}}).find("this works on raster layers"),
            std::string::npos);
  EXPECT_EQ(f.named("reka").raster->style.rotation, 359.5);

  json many = json::array();
  for (int i = 0; i < 51; ++i) many.push_back({{"name", "F" + std::to_string(i)}, {"where", "višina > " + std::to_string(i)}});
  EXPECT_EQ(f.run("layer.displayFilters", {{"filters", many}}), R"({"filters":50})");
  EXPECT_EQ(f.named("četrti").display_filters.back().name, "F49");
  json odd = json::array({{{"name", std::string(150, 'x') + "ž"}, {"minScale", 0}, {"maxScale", 5000}, {"where", "  ime = 'Center' "}},
                          {{"minScale", 25000}, {"maxScale", -1}, {"where", "višina >= 20"}}});
  EXPECT_EQ(f.run("layer.displayFilters", {{"filters", odd}}), R"({"filters":2})");
  const auto& got = f.named("četrti").display_filters;
  EXPECT_EQ(got[0].name, std::string(100, 'x'));
  EXPECT_EQ(got[0].min_scale, std::nullopt);
  EXPECT_EQ(got[0].max_scale, 5000);
  EXPECT_EQ(got[0].where, "ime = 'Center'");
  EXPECT_EQ(got[1].name, "Filter");
  EXPECT_EQ(got[1].min_scale, 25000);
  EXPECT_EQ(got[1].max_scale, std::nullopt);
  const auto kept = got;
  for (const json& bad : {json::array({{{"name", "a"}}}), json::array({{{"where", "  "}}}), json::array({5}),
                          json::array({{{"where", "višina > 1"}}, {{"where", "višina >"}}})}) {
    std::string err = f.run("layer.displayFilters", {{"filters", bad}});
    EXPECT_FALSE(err.starts_with("{")) << bad.dump();
    EXPECT_EQ(f.named("četrti").display_filters, kept) << bad.dump();
  }
  EXPECT_EQ(f.run("layer.displayFilters", {{"filters", "višina > 1"}}), "filters is required (an empty list clears them)");
  EXPECT_EQ(f.run("layer.displayFilters", {{"filters", json::array()}}), R"({"filters":0})");
  EXPECT_TRUE(f.named("četrti").display_filters.empty());
}

TEST(CmdEffects, AggregationAndExtrusion) {
  Fixture f;
  auto bins = [&]() { return json::parse(f.named("postaje").aggregation->settings); };
  EXPECT_EQ(f.run("layer.aggregation", {{"layer", "postaje"}, {"shape", "hexagon"}}), "null");
  EXPECT_EQ(bins(), json::parse(R"({"hexagons":true,"size":24.0})"));
  EXPECT_EQ(f.run("layer.aggregation", {{"layer", "postaje"}, {"shape", "square"}, {"size", 1}}), "null");
  EXPECT_EQ(bins(), json::parse(R"({"hexagons":false,"size":4.0})"));
  EXPECT_EQ(f.run("layer.aggregation", {{"layer", "postaje"}, {"shape", "square"}, {"size", "1000"}}), "null");
  EXPECT_EQ(bins()["size"], 400.0);
  EXPECT_EQ(f.run("layer.aggregation", {{"layer", "postaje"}, {"shape", "Hexagon"}}), "unknown bin shape 'Hexagon'");
  EXPECT_EQ(bins()["size"], 400.0);
  EXPECT_EQ(f.run("layer.aggregation", {{"layer", "reka"}, {"shape", "hexagon"}}), "aggregation bins point layers");
  EXPECT_EQ(f.run("layer.aggregation", {{"layer", "postaje"}}), "null");
  EXPECT_FALSE(f.named("postaje").aggregation);

  auto ex = [&]() { return json::parse(f.named("četrti").extrusion->settings); };
  EXPECT_EQ(f.run("layer.faces", {{"culling", false}}), "turn extrusion on first (Layer Extrusion)");
  EXPECT_EQ(f.run("layer.extrusion", {{"type", "height"}}), "null");
  EXPECT_EQ(ex(), json::parse(R"({"field":null,"height":1000.0,"factor":1.0,"face_culling":true,"lighting":true,"shadows":false})"));
  EXPECT_EQ(f.run("layer.extrusion", {{"type", "height"}, {"height", 300}, {"factor", 2e6}}), "null");
  EXPECT_EQ(ex()["height"], 300.0);
  EXPECT_EQ(ex()["factor"], 1e6);
  EXPECT_EQ(f.run("layer.lightShadow", {{"shadows", "yes"}, {"lighting", false}}), "null");
  EXPECT_EQ(f.run("layer.faces", json::object()), "null");
  EXPECT_EQ(f.run("layer.extrusion", {{"type", "height"}}), "null");  // 300 is raised to 1000; the rest carries over
  EXPECT_EQ(ex(), json::parse(R"({"field":null,"height":1000.0,"factor":1e6,"face_culling":true,"lighting":false,"shadows":true})"));
  EXPECT_EQ(f.run("layer.extrusion", {{"type", "field"}, {"field", "višina"}, {"height", -5}}), "null");
  EXPECT_EQ(ex()["field"], "višina");
  EXPECT_EQ(ex()["height"], 0.0);
  EXPECT_EQ(f.run("layer.extrusion", {{"type", "height"}, {"height", 5000}}), "null");
  EXPECT_EQ(f.run("layer.extrusion", {{"type", "height"}}), "null");
  EXPECT_EQ(ex()["height"], 5000.0);
  EXPECT_EQ(ex()["field"], nullptr);
  const std::string kept = f.named("četrti").extrusion->settings;
  const std::pair<json, std::string> refusals[] = {
      {{{"type", "field"}, {"field", "ime"}}, "no numeric field 'ime'"},
      {{{"type", "field"}, {"field", "Višina"}}, "no numeric field 'Višina'"},
      {{{"type", "field"}}, "field is required"},
      {{{"type", "Height"}}, "unknown extrusion type 'Height'"},
      {json::object(), "type is required"},
  };
  for (const auto& [params, error] : refusals) EXPECT_EQ(f.run("layer.extrusion", params), error) << params.dump();
  EXPECT_EQ(f.named("četrti").extrusion->settings, kept);
  EXPECT_EQ(f.run("layer.extrusion", {{"type", "none"}}), "null");
  EXPECT_FALSE(f.named("četrti").extrusion);
  EXPECT_EQ(f.run("layer.lightShadow", {{"shadows", true}}), "turn extrusion on first (Layer Extrusion)");
  EXPECT_NE(f.run("layer.extrusion", {{"layer", "postaje"}, {"type", "height"}}).find("this works on polygon layers"),
            std::string::npos);

  f.s.active_map_mut().projection = map::ProjectionSetting::globe();
  EXPECT_EQ(f.run("layer.extrusion", {{"type", "height"}}),
            R"({"note":"extrusion shows on flat maps; the globe draws the polygons flat"})");
}

}  // namespace
