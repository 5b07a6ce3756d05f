// layer.fillLayers and layer.lineStrokes through the session: what they store
// (after the model's clamps), the order of their refusals, class stacks, the
// no-fill interplay and undo.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/cmd/layer/class_params.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"

namespace cmd_fill_strokes_test {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

// Two fields, a polygon with a hole and a two-part multipolygon near Uppsala.
constexpr const char* kFields = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"crop":"Åker","ha":12.5},"geometry":{"type":"Polygon","coordinates":[
   [[17.60,59.85],[17.66,59.85],[17.66,59.88],[17.60,59.88],[17.60,59.85]],
   [[17.62,59.86],[17.64,59.86],[17.64,59.87],[17.62,59.87],[17.62,59.86]]]}},
 {"type":"Feature","properties":{"crop":"Vall","ha":30},"geometry":{"type":"MultiPolygon","coordinates":[
   [[[17.70,59.85],[17.72,59.85],[17.72,59.86],[17.70,59.85]]],
   [[[17.73,59.85],[17.75,59.85],[17.75,59.87],[17.73,59.85]]]]}}]})";

constexpr const char* kRoads = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"klass":"E4"},"geometry":{"type":"LineString","coordinates":[[17.60,59.80],[17.64,59.84],[17.70,59.86]]}},
 {"type":"Feature","properties":{"klass":"väg 55"},"geometry":{"type":"MultiLineString","coordinates":[[[17.5,59.9],[17.6,59.9]],[[17.6,59.9],[17.6,60.0]]]}}]})";

constexpr const char* kWells = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"id":1},"geometry":{"type":"Point","coordinates":[17.63,59.86]}}]})";

struct Fixture {
  Session s{Project::create("Untitled")};
  explicit Fixture(const char* geojson, const char* file) {
    auto r = s.run("layer.addDataText", {{"fileName", file}, {"text", geojson}});
    EXPECT_TRUE(r) << r.error();
  }
  map::Layer& layer() { return s.active_map_mut().layers.front(); }
  std::string run(std::string_view id, const json& params) {
    auto r = s.run(id, params);
    return r ? r->dump() : r.error();
  }
};

TEST(CmdFillLayers, StoresEachPatternWithinItsRanges) {
  Fixture f(kFields, "fält.geojson");
  json fills = json::array({
      {{"color", "#336699"}},
      {{"pattern", "hatch"}, {"spacing", 600}, {"width", -2}, {"angle", -30}, {"color", "#00000080"}},
      {{"pattern", "dots"}, {"marker", "  Star "}, {"spacing", 6}, {"size", 4}, {"outline", "#ffffff"}},
      {{"pattern", "dots"}, {"char", "♣x"}, {"marker", nullptr}, {"font", " DejaVu Sans "}, {"spacing", {10, 4}},
       {"displacement", {12, 5}}},
      {{"pattern", "gradient"}, {"from", "CENTROID"}, {"to", 0.25}, {"shape", " Radial "}, {"color2", "#ff000080"},
       {"stops", {{0.8, "#00ff00"}, {0.2, "#0000ff"}, {1.5, "#000000"}}}},
      {{"pattern", "shapeburst"}, {"blur", 4.5}, {"distance", nullptr}, {"ignoreRings", true}, {"color", nullptr}},
      {{"pattern", nullptr}},
  });
  EXPECT_EQ(f.run("layer.fillLayers", {{"fills", fills}}), R"({"fills":7})");
  const auto& got = f.layer().fill_layers;
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].color, (map::Rgba{0x33, 0x66, 0x99, 255}));
  EXPECT_TRUE(std::holds_alternative<map::SolidFill>(got[0].pattern.v));

  auto h = std::get<map::HatchFill>(got[1].pattern.v);
  EXPECT_EQ(h.spacing, 500);
  EXPECT_EQ(h.width, 0);
  EXPECT_EQ(h.angle, 330);
  EXPECT_EQ(h.offset, 0);
  EXPECT_EQ(got[1].color, (map::Rgba{0, 0, 0, 0x80}));

  auto d = std::get<map::DotsFill>(got[2].pattern.v);
  EXPECT_EQ(d.marker.kind, map::MarkerShape::Kind::Star);
  EXPECT_EQ(d.spacing, (std::array<float, 2>{6, 6}));
  EXPECT_EQ(d.outline, (map::Rgba{255, 255, 255, 255}));
  EXPECT_EQ(got[2].color, std::nullopt);

  d = std::get<map::DotsFill>(got[3].pattern.v);
  EXPECT_EQ(d.marker.kind, map::MarkerShape::Kind::Char);
  EXPECT_EQ(d.marker.glyph.ch, "♣");  // the first character, not its first byte
  EXPECT_EQ(d.marker.glyph.font, "DejaVu Sans");
  EXPECT_EQ(d.spacing, (std::array<float, 2>{10, 4}));
  EXPECT_EQ(d.displacement, (std::array<float, 2>{2, 1}));  // modulo the spacing
  EXPECT_EQ(d.size, 3);

  auto g = std::get<map::GradientFill>(got[4].pattern.v);
  EXPECT_TRUE(g.from.centroid);
  EXPECT_EQ(g.to, (map::GradientPoint{false, 0.25f, 0.25f}));
  EXPECT_EQ(g.shape, map::GradientShape::Radial);
  EXPECT_EQ(g.color2, (map::Rgba{255, 0, 0, 0x80}));
  ASSERT_EQ(g.stops.count, 3);
  EXPECT_EQ(g.stops.items[0].at, 0.2f);
  EXPECT_EQ(g.stops.items[1].at, 0.8f);
  EXPECT_EQ(g.stops.items[2].at, 1.0f);

  auto b = std::get<map::ShapeburstFill>(got[5].pattern.v);
  EXPECT_EQ(b.blur, 5);
  EXPECT_EQ(b.distance, std::nullopt);
  EXPECT_TRUE(b.ignore_rings);
  EXPECT_TRUE(std::holds_alternative<map::SolidFill>(got[6].pattern.v));

  // An empty list goes back to the symbol's single fill; undo brings the stack back.
  EXPECT_EQ(f.run("layer.fillLayers", {{"fills", json::array()}}), R"({"fills":0})");
  EXPECT_TRUE(f.layer().fill_layers.empty());
  ASSERT_TRUE(f.s.undo());
  EXPECT_EQ(f.layer().fill_layers.size(), 7u);
}

TEST(CmdFillLayers, RefusesBadFillsAndChangesNothing) {
  Fixture f(kFields, "fält.geojson");
  ASSERT_EQ(f.run("layer.fillLayers", {{"fills", {{{"color", "#102030"}}}}}), R"({"fills":1})");
  const auto before = f.layer().fill_layers;
  const json ok = {{"color", "#102030"}};
  struct Case {
    json params;
    const char* error;
  } cases[] = {
      {{{"value", "Åker"}, {"index", 1}, {"fills", json::array()}},
       "name one class: value (Unique Values), index (Graduated Colors) or other: true"},
      {{{"fills", json::object()}}, "fills is a list of fills ([] for the symbol's single fill)"},
      {json::object(), "fills is a list of fills ([] for the symbol's single fill)"},
      {{{"fills", json::array({ok, ok, ok, ok, ok, ok, ok, ok, ok})}}, "at most 8 fills"},
      {{{"fills", {ok, 3}}}, "fill 2 is not an object"},
      {{{"fills", {{{"pattern", "Hatch"}}}}}, R"(fill 1: pattern is "solid", "hatch", "dots", "gradient" or "shapeburst")"},
      {{{"fills", {ok, ok, {{"color", "red"}}}}}, "fill 3: color must be #RRGGBB or #RRGGBBAA"},
      {{{"fills", {{{"pattern", "hatch"}, {"spacing", "8"}}}}}, "fill 1: spacing is a number"},
      {{{"fills", {{{"pattern", "dots"}, {"marker", "character"}}}}}, "fill 1: unknown marker 'character'"},
      {{{"fills", {{{"pattern", "dots"}, {"marker", 2}}}}},
       R"(fill 1: marker is "circle", "square", "triangle", "diamond" or "star")"},
      {{{"fills", {{{"pattern", "dots"}, {"char", ""}}}}}, "fill 1: char is a character"},
      {{{"fills", {{{"pattern", "dots"}, {"marker", "circle"}, {"char", "x"}}}}},
       "fill 1: give a marker or a char, not both"},
      {{{"fills", {{{"pattern", "dots"}, {"spacing", {4}}}}}}, "fill 1: spacing is a number or [across, down]"},
      {{{"fills", {{{"pattern", "gradient"}, {"from", " centroid"}}}}},
       R"(fill 1: from is [across, down] (0..1 in the box) or "centroid")"},
      {{{"fills", {{{"pattern", "gradient"}, {"spread", "mirror"}}}}}, R"(fill 1: spread is "pad", "reflect", "repeat")"},
      {{{"fills", {{{"pattern", "gradient"}, {"inView", "yes"}}}}}, "fill 1: inView is true or false"},
      {{{"fills", {{{"pattern", "shapeburst"}, {"blur", 17.5}}}}}, "fill 1: blur is 0 to 17"},
      {{{"fills", {{{"pattern", "shapeburst"}, {"distance", -1}}}}}, "fill 1: distance is points (0 or more) or null"},
      {{{"fills", {{{"pattern", "gradient"}, {"stops", json::array({{0.1, "#000000"}, {0.2, "#000000"}, {0.3, "#000000"},
                                                                  {0.4, "#000000"}, {0.5, "#000000"}, {0.6, "#000000"},
                                                                  {0.1, "#000000"}, {0.2, "#000000"}, {0.3, "#000000"},
                                                                  {0.4, "#000000"}, {0.5, "#000000"}, {0.6, "#000000"},
                                                                  {0.1, "#000000"}, {0.2, "#000000"}, {0.3, "#000000"},
                                                                  {0.4, "#000000"}, {0.5, "#000000"}})}}}}},
       R"(fill 1: stops is a list of at most 16 [0..1, "#RRGGBB"])"},
      {{{"fills", {{{"pattern", "shapeburst"}, {"stops", {{0.5}}}}}}},
       R"(fill 1: each stop is [0..1, "#RRGGBB" or "#RRGGBBAA"])"},
      {{{"layer", "Vägar"}, {"fills", {ok}}}, nullptr},
      {{{"value", "Åker"}, {"fills", {ok}}}, "only Unique Values and Graduated Colors have classes to style"},
  };
  for (const auto& c : cases) {
    std::string got = f.run("layer.fillLayers", c.params);
    if (c.error)
      EXPECT_EQ(got, c.error) << c.params.dump();
    else
      EXPECT_NE(got.find("Vägar"), std::string::npos) << got;  // the layer resolution's own text
    EXPECT_EQ(f.layer().fill_layers, before) << c.params.dump();
  }
}

TEST(CmdFillLayers, ClassStacksAndNoFill) {
  Fixture f(kFields, "fält.geojson");
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "unique"}, {"field", "crop"}}));
  auto unique = [&] { return std::get<map::UniqueRenderer>(f.layer().renderer.v); };

  EXPECT_EQ(f.run("layer.fillLayers", {{"value", "Vall"}, {"fills", {{{"pattern", "hatch"}}}}}), R"({"fills":1})");
  ASSERT_EQ(unique().class_fills.count("Vall"), 1u);
  EXPECT_TRUE(f.layer().fill_layers.empty());
  EXPECT_EQ(f.run("layer.fillLayers", {{"other", true}, {"fills", {{{"color", "#ffffff"}}}}}), R"({"fills":1})");
  EXPECT_EQ(unique().other_fills.size(), 1u);
  EXPECT_EQ(f.run("layer.fillLayers", {{"value", "Råg"}, {"fills", json::array()}}), "no class with the value 'Råg'");
  EXPECT_EQ(f.run("layer.fillLayers", {{"index", 0}, {"fills", json::array()}}),
            "Unique Values classes are named by their value, not by number");
  // An empty list removes the class's own fills.
  EXPECT_EQ(f.run("layer.fillLayers", {{"value", "Vall"}, {"fills", json::array()}}), R"({"fills":0})");
  EXPECT_EQ(unique().class_fills.count("Vall"), 0u);

  // With the layer's fills replaced by one transparent fill, a class emptied
  // gets one solid fill following its colour instead of the transparent one.
  f.layer().no_fill = false;
  EXPECT_EQ(f.run("layer.fillLayers", {{"value", "Åker"}, {"fills", json::array()}}), R"({"fills":0})");
  ASSERT_EQ(unique().class_fills.count("Åker"), 1u);
  EXPECT_EQ(unique().class_fills.at("Åker"), std::vector<map::FillLayer>{map::FillLayer{}});

  // Every symbol fill made transparent: fills that all carry colours keep it
  // so; a fill following the feature's colour brings the fills back.
  f.layer().no_fill = true;
  for (auto& c : std::get<map::UniqueRenderer>(f.layer().renderer.v).classes) c.second.fill.a = 0;
  EXPECT_EQ(f.run("layer.fillLayers", {{"fills", {{{"color", "#000000"}}}}}), R"({"fills":1})");
  EXPECT_EQ(f.layer().no_fill, true);
  EXPECT_EQ(unique().classes[0].second.fill.a, 0);
  EXPECT_EQ(f.run("layer.fillLayers", {{"value", "Vall"}, {"fills", {{{"color", nullptr}}}}}), R"({"fills":1})");
  EXPECT_EQ(f.layer().no_fill, true);  // a class's stack leaves the layer's mark alone
  for (const auto& [value, sym] : unique().classes) EXPECT_EQ(sym.fill.a, value == "Vall" ? 0xAA : 0) << value;
  EXPECT_EQ(f.run("layer.fillLayers", {{"fills", {{{"color", nullptr}}}}}), R"({"fills":1})");
  EXPECT_EQ(f.layer().no_fill, std::nullopt);
  for (const auto& c : unique().classes) EXPECT_EQ(c.second.fill.a, 0xAA);
}

// The layer named by "layer" is checked, whatever the active layer is.
TEST(CmdFillLayers, OnlyPolygonLayers) {
  Fixture f(kRoads, "vägar.geojson");
  const uint32_t roads = f.layer().id;
  ASSERT_TRUE(f.s.run("layer.addDataText", {{"fileName", "fält.geojson"}, {"text", kFields}}));
  const json params = {{"layer", roads}, {"fills", json::array()}};
  EXPECT_EQ(f.run("layer.fillLayers", params), "Fill Layers: this works on layers containing polygons");
  auto direct = cmd::layer::fill_layers(f.s, params);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "this works on layers containing polygons");
}

TEST(CmdLineStrokes, StoresStrokesAndMarkers) {
  Fixture f(kRoads, "vägar.geojson");
  json strokes = json::array({
      {{"color", "#202020"}, {"width", 80}, {"cap", "FLAT"}, {"join", "bevel"}, {"level", 255}},
      {{"width", nullptr}, {"offset", -150}, {"cap", "butt"}, {"dash", {4, 2}}, {"level", nullptr}},
      {{"markers", {{"char", "→"}, {"size", 0.1}, {"interval", 0.1}, {"angle", -90}, {"at", {"middle", "first"}}}}},
      {{"markers", {{"mark", " Diamond"}, {"at", "Vertices"}, {"rotate", false}, {"outline", "#ffffff80"}}}},
  });
  EXPECT_EQ(f.run("layer.lineStrokes", {{"strokes", strokes}}), R"({"strokes":4})");
  const auto& got = f.layer().line_strokes;
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].width, 50.0f);
  EXPECT_EQ(got[0].cap, map::LineCap::Butt);
  EXPECT_EQ(got[0].join, map::LineJoin::Bevel);
  EXPECT_EQ(got[0].level, 255);
  EXPECT_EQ(got[1].width, std::nullopt);
  EXPECT_EQ(got[1].color, std::nullopt);
  EXPECT_EQ(got[1].offset, -100.0f);
  ASSERT_TRUE(got[1].dash);
  EXPECT_EQ(std::vector<float>(got[1].dash->view().begin(), got[1].dash->view().end()), (std::vector<float>{4, 2}));
  const auto& m = *got[2].markers;
  EXPECT_EQ(m.mark.kind, map::MarkerShape::Kind::Char);
  EXPECT_EQ(m.mark.glyph.ch, "→");
  EXPECT_EQ(m.size, 0.1f);
  EXPECT_EQ(m.interval, 0.5f);
  EXPECT_EQ(m.angle, 270.0f);
  EXPECT_EQ(m.at, map::marker_placement::kMiddle | map::marker_placement::kFirst);
  const auto& m2 = *got[3].markers;
  EXPECT_EQ(m2.mark.kind, map::MarkerShape::Kind::Diamond);
  EXPECT_EQ(m2.at, map::marker_placement::kVertices);
  EXPECT_FALSE(m2.rotate);
  EXPECT_EQ(m2.outline, (map::Rgba{255, 255, 255, 0x80}));

  EXPECT_EQ(f.run("layer.lineStrokes", {{"strokes", json::array()}}), R"({"strokes":0})");
  EXPECT_TRUE(f.layer().line_strokes.empty());
  ASSERT_TRUE(f.s.undo());
  EXPECT_EQ(f.layer().line_strokes.size(), 4u);
}

TEST(CmdLineStrokes, RefusesBadStrokesAndChangesNothing) {
  Fixture f(kRoads, "vägar.geojson");
  ASSERT_EQ(f.run("layer.lineStrokes", {{"strokes", {{{"width", 2}}}}}), R"({"strokes":1})");
  const auto before = f.layer().line_strokes;
  const json ok = {{"width", 1}};
  json seventeen = json::array();
  for (int i = 0; i < 17; ++i) seventeen.push_back(ok);
  const std::string dash =
      "stroke 1: dash is a list of 1 to 8 lengths in points (dash, gap, …), each 0 to 500, not all 0";
  auto markers = [](json m) { return json{{"strokes", {{{"markers", m}}}}}; };
  struct Case {
    json params;
    std::string error;
  } cases[] = {
      {{{"index", -2}, {"strokes", json::array()}}, "index must be a whole number from 0"},
      {{{"value", true}, {"strokes", json::array()}}, "value must be a text or a number"},
      {{{"strokes", "none"}}, "strokes is a list of strokes ([] for the single stroke)"},
      {{{"strokes", seventeen}}, "at most 16 strokes"},
      {{{"strokes", {ok, nullptr}}}, "stroke 2 is not an object"},
      {{{"strokes", {{{"color", 255}}}}}, "stroke 1: color must be #RRGGBB or #RRGGBBAA"},
      {{{"strokes", {{{"cap", "round "}}}}}, "stroke 1: unknown cap 'round '"},
      {{{"strokes", {{{"cap", 1}}}}}, R"(stroke 1: cap is "round", "flat" or "square")"},
      {{{"strokes", {{{"join", "mitre"}}}}}, "stroke 1: unknown join 'mitre'"},
      {{{"strokes", {{{"level", 256}}}}}, "stroke 1: level is a whole number from 0 to 255"},
      {{{"strokes", {{{"level", -1}}}}}, "stroke 1: level is a whole number from 0 to 255"},
      {{{"strokes", {{{"level", 3.0}}}}}, "stroke 1: level is a whole number from 0 to 255"},
      {{{"strokes", {{{"dash", json::array()}}}}}, dash},
      {{{"strokes", {{{"dash", {1, 1, 1, 1, 1, 1, 1, 1, 1}}}}}}, dash},
      {{{"strokes", {{{"dash", {0, 0}}}}}}, dash},
      {{{"strokes", {{{"dash", {600}}}}}}, dash},
      {{{"strokes", {{{"dash", {"4"}}}}}}, dash},
      {{{"strokes", {{{"width", "2"}}}}}, "stroke 1: width is a number"},
      {{{"strokes", {{{"offset", true}}}}}, "stroke 1: offset is a number"},
      // The example in the advice reaches the caller whole.
      {{{"strokes", {{{"markers", 3}}}}},
       R"(stroke 1: markers: an object, such as {"mark": "circle", "interval": 12})"},
      {markers({{"mark", "arrow"}}), "stroke 1: markers: unknown mark 'arrow'"},
      {markers({{"mark", "character"}}), "stroke 1: markers: a character mark needs its char"},
      {markers({{"mark", "hash"}, {"char", "x"}}), "stroke 1: markers: hash marks take no char"},
      {markers({{"mark", "circle"}, {"char", "x"}}), "stroke 1: markers: give a shape or a char, not both"},
      {markers({{"at", json::array()}}),
       R"(stroke 1: markers: at is a placement or a list of them: "interval", "vertices", "innerVertices", "first", "last", "middle", "segmentMiddles")"},
      {markers({{"rotate", 1}}), "stroke 1: markers: rotate is true or false"},
      {markers({{"interval", "12"}}), "stroke 1: markers: interval is a number"},
      {{{"value", "E4"}, {"strokes", json::array()}}, "only Unique Values and Graduated Colors have classes to style"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.run("layer.lineStrokes", c.params), c.error) << c.params.dump();
    EXPECT_EQ(f.layer().line_strokes, before) << c.params.dump();
  }
}

TEST(CmdLineStrokes, ClassStacksPointMarksAndLayerKinds) {
  Fixture f(kRoads, "vägar.geojson");
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "unique"}, {"field", "klass"}}));
  EXPECT_EQ(f.run("layer.lineStrokes", {{"value", "väg 55"}, {"strokes", {{{"width", 3}}, {{"width", 1}}}}}),
            R"({"strokes":2})");
  auto unique = [&] { return std::get<map::UniqueRenderer>(f.layer().renderer.v); };
  EXPECT_EQ(unique().class_strokes.at("väg 55").size(), 2u);
  EXPECT_EQ(f.run("layer.lineStrokes", {{"value", "väg 55"}, {"strokes", json::array()}}), R"({"strokes":0})");
  EXPECT_EQ(unique().class_strokes.count("väg 55"), 0u);

  Fixture wells(kWells, "brunnar.geojson");
  EXPECT_EQ(wells.run("layer.lineStrokes", {{"strokes", {{{"markers", {{"mark", "star"}}}}, {{"width", 2}}}}}),
            "stroke 2: a point layer's strokes are markers");
  EXPECT_EQ(wells.run("layer.lineStrokes", {{"strokes", {{{"markers", {{"mark", "star"}}}}}}}), R"({"strokes":1})");

  const uint32_t well_layer = wells.layer().id;
  ASSERT_TRUE(wells.s.run("layer.addDataText", {{"fileName", "fält.geojson"}, {"text", kFields}}));
  uint32_t polygons = 0;
  for (const auto& l : wells.s.active_map().layers)
    if (l.id != well_layer) polygons = l.id;
  ASSERT_TRUE(wells.s.run("layer.select", {{"layer", well_layer}}));
  const json params = {{"layer", polygons}, {"strokes", json::array()}};
  EXPECT_EQ(wells.run("layer.lineStrokes", params), "Line Strokes: this works on line and point layers");
  auto direct = cmd::layer::line_strokes(wells.s, params);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "this works on line and point layers");
}

TEST(CmdClassSelector, NumbersNameClassesByTheirDisplayText) {
  Fixture f(kWells, "brunnar.geojson");
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "unique"}, {"field", "id"}}));
  const json marks = {{{"markers", json::object()}}};
  EXPECT_EQ(f.run("layer.lineStrokes", {{"value", 1.0}, {"strokes", marks}}), R"({"strokes":1})");
  EXPECT_EQ(f.run("layer.lineStrokes", {{"value", "1"}, {"other", "yes"}, {"strokes", marks}}),
            "name one class: value (Unique Values), index (Graduated Colors) or other: true");
  EXPECT_EQ(f.run("layer.lineStrokes", {{"other", "yes"}, {"strokes", marks}}), R"({"strokes":1})");
  EXPECT_EQ(std::get<map::UniqueRenderer>(f.layer().renderer.v).other_strokes.size(), 1u);
  EXPECT_EQ(f.run("layer.lineStrokes", {{"index", 1.5}, {"strokes", marks}}), "index must be a whole number from 0");
}

TEST(CmdClassStyle, ColoursOutlinesAndLabels) {
  Fixture f(kFields, "fält.geojson");
  EXPECT_EQ(f.run("layer.classStyle", {{"value", "Vall"}, {"color", "#ff0000"}}),
            "only Unique Values and Graduated Colors have classes to style");
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "unique"}, {"field", "crop"}}));
  auto symbol = [&](const char* value) -> map::Symbol& {
    for (auto& c : std::get<map::UniqueRenderer>(f.layer().renderer.v).classes)
      if (c.first == value) return c.second;
    throw std::runtime_error("no class");
  };
  // Eight digits set the fill exactly; the outline is the colour times 0.6 with its alpha.
  EXPECT_EQ(f.run("layer.classStyle", {{"value", "Vall"}, {"color", "#FF000080"}}),
            R"({"color":"#ff000080","label":"Vall","outline":"#99000080"})");
  // Six digits keep the class's translucency, at least alpha 150.
  symbol("Åker").fill.a = 100;
  EXPECT_EQ(f.run("layer.classStyle", {{"value", "Åker"}, {"color", " #00FF00"}}),
            R"({"color":"#00ff0096","label":"Åker","outline":"#009900"})");
  symbol("Åker").fill.a = 200;
  EXPECT_EQ(f.run("layer.classStyle", {{"value", "Åker"}, {"color", "#0000ff"}, {"outline", "#000000"}}),
            R"({"color":"#0000ffc8","label":"Åker","outline":"#000000"})");
  EXPECT_EQ(f.run("layer.classStyle", {{"value", "Åker"}, {"label", "Åkermark"}}),
            R"({"color":"#0000ffc8","label":"Åkermark","outline":"#000000"})");
  EXPECT_EQ(f.run("layer.classStyle", {{"value", "Åker"}, {"label", ""}}),
            R"({"color":"#0000ffc8","label":"Åker","outline":"#000000"})");
  ASSERT_TRUE(f.s.undo());
  EXPECT_EQ(std::get<map::UniqueRenderer>(f.layer().renderer.v).class_labels.at("Åker"), "Åkermark");

  const auto before = f.layer().renderer;
  struct Case {
    json params;
    const char* error;
  } cases[] = {
      {{{"color", "#ff0000"}}, "name one class: value (Unique Values), index (Graduated Colors) or other: true"},
      {{{"value", "Vall"}, {"index", 0}, {"other", false}},
       "name one class: value (Unique Values), index (Graduated Colors) or other: true"},
      {{{"value", "Vall"}, {"label", nullptr}}, "label must be a text (an empty one goes back to the value or range)"},
      {{{"value", "Vall"}, {"outline", nullptr}}, "outline must be #RRGGBB or #RRGGBBAA"},
      {{{"value", "Vall"}, {"color", "#ff00"}}, "color must be #RRGGBB or #RRGGBBAA"},
      {{{"value", "Vall"}}, "nothing to change: give a color, an outline or a label"},
      {{{"value", "Råg"}, {"color", "#ff0000"}}, "no class with the value 'Råg'"},
      {{{"index", 0}, {"color", "#ff0000"}}, "Unique Values classes are named by their value, not by number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.run("layer.classStyle", c.params), c.error) << c.params.dump();
    EXPECT_EQ(f.layer().renderer, before) << c.params.dump();
  }

  // Graduated Colors classes by position, the index given as text too.
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "graduated"}, {"field", "ha"}, {"classes", 2}}));
  EXPECT_EQ(f.run("layer.classStyle", {{"index", "2"}, {"color", "#ff0000"}}), "no class 2: this renderer has 2 (0 to 1)");
  EXPECT_EQ(f.run("layer.classStyle", {{"other", true}, {"color", "#ff0000"}}),
            "Graduated Colors classes are numbered from 0, the lowest");
  auto r = f.s.run("layer.classStyle", {{"index", "1"}, {"label", "stora"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["label"], "stora");
}

}  // namespace cmd_fill_strokes_test
