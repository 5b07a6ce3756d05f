// The whole-layer symbol commands (layer.ramp, layer.color, layer.noFill,
// layer.outline, layer.marker, layer.markerRotation, layer.strokeLevels) and
// layer.symbolBy through the session: what they store, the no-fill state they
// set and end, their refusals leaving the layer as it was, and undo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "map/map.hpp"

namespace cmd_symbols_test {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;
using map::Rgba;

// Parcels near Tartu: a polygon with a hole and a two-part multipolygon.
constexpr const char* kParcels = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"kasutus":"põld","pindala":12.5},"geometry":{"type":"Polygon","coordinates":[
   [[26.70,58.36],[26.76,58.36],[26.76,58.39],[26.70,58.39],[26.70,58.36]],
   [[26.72,58.37],[26.74,58.37],[26.74,58.38],[26.72,58.38],[26.72,58.37]]]}},
 {"type":"Feature","properties":{"kasutus":"mets","pindala":30},"geometry":{"type":"MultiPolygon","coordinates":[
   [[[26.80,58.35],[26.82,58.35],[26.82,58.36],[26.80,58.35]]],
   [[[26.83,58.35],[26.85,58.35],[26.85,58.37],[26.83,58.35]]]]}}]})";

constexpr const char* kRivers = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"nimi":"Emajõgi"},"geometry":{"type":"LineString","coordinates":[[26.60,58.40],[26.72,58.38],[26.90,58.37]]}}]})";

constexpr const char* kWells = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"angle":45,"nimi":"Kaev 1","suund":"NE"},"geometry":{"type":"Point","coordinates":[26.73,58.37]}},
 {"type":"Feature","properties":{"angle":180.5,"nimi":"Kaev 2","suund":"S"},"geometry":{"type":"Point","coordinates":[26.75,58.38]}}]})";

struct Fixture {
  Session s{Project::create("Untitled")};
  explicit Fixture(const char* geojson, const char* file) {
    auto r = s.run("layer.addDataText", {{"fileName", file}, {"text", geojson}});
    EXPECT_TRUE(r) << r.error();
  }
  map::Layer& layer() { return s.active_map_mut().layers.front(); }
  map::Symbol& single() { return std::get<map::SingleRenderer>(layer().renderer.v).symbol; }
  std::string run(std::string_view id, const json& params) {
    auto r = s.run(id, params);
    return r ? r->dump() : r.error();
  }
};

constexpr Rgba rgba(uint32_t hex, uint8_t a) {
  return Rgba{static_cast<uint8_t>(hex >> 16), static_cast<uint8_t>(hex >> 8), static_cast<uint8_t>(hex), a};
}

TEST(CmdSymbols, ColorFollowsTheGeometryKindAndTheDigitsGiven) {
  Fixture f(kParcels, "maaüksused.geojson");
  f.single().fill.a = 170;
  const Rgba outline = f.single().stroke;
  EXPECT_EQ(f.run("layer.color", {{"color", "#00FF00"}}), "null");
  EXPECT_EQ(f.single().fill, rgba(0x00ff00, 170));
  EXPECT_EQ(f.single().stroke, outline);
  EXPECT_EQ(f.run("layer.color", {{"color", " #00FF0040 "}}), "null");
  EXPECT_EQ(f.single().fill, rgba(0x00ff00, 64));  // eight digits: alpha exactly

  // Hidden by no fill (alpha 0), a six-digit colour brings the fill back at 150.
  EXPECT_EQ(f.run("layer.noFill", json::object()), "null");
  EXPECT_EQ(f.single().fill.a, 0);
  EXPECT_EQ(f.layer().no_fill, true);
  EXPECT_EQ(f.run("layer.color", {{"color", "#336699"}}), "null");
  EXPECT_EQ(f.single().fill, rgba(0x336699, 150));
  EXPECT_FALSE(f.layer().no_fill.has_value());

  // Refusals change nothing.
  const auto before = f.layer().renderer;
  EXPECT_EQ(f.run("layer.color", {{"color", 0x336699}}), "color is required");
  EXPECT_EQ(f.run("layer.color", json::object()), "color is required");
  EXPECT_EQ(f.run("layer.color", {{"color", "#33669"}}), "color must be #RRGGBB or #RRGGBBAA");
  EXPECT_EQ(f.run("layer.color", {{"color", "blue"}}), "color must be #RRGGBB or #RRGGBBAA");
  EXPECT_EQ(f.layer().renderer, before);

  Fixture line(kRivers, "jõed.geojson");
  EXPECT_EQ(line.run("layer.color", {{"color", "#00ff00"}}), "null");
  EXPECT_EQ(line.single().fill, rgba(0x00ff00, 255));
  EXPECT_EQ(line.single().stroke, rgba(0x00ff00, 255));

  Fixture points(kWells, "kaevud.geojson");
  const Rgba point_outline = points.single().stroke;
  EXPECT_EQ(points.run("layer.color", {{"color", "#ff000080"}}), "null");
  EXPECT_EQ(points.single().fill, rgba(0xff0000, 128));
  EXPECT_EQ(points.single().stroke, point_outline);
}

TEST(CmdSymbols, ColorMakesAClassedLayerOneSymbolAndRampRecolours) {
  Fixture f(kParcels, "maaüksused.geojson");
  ASSERT_EQ(f.run("layer.symbology", {{"type", "unique"}, {"field", "kasutus"}}), "null");
  auto& u = std::get<map::UniqueRenderer>(f.layer().renderer.v);
  ASSERT_EQ(u.classes.size(), 2u);
  // The ramp recolours every class: a polygon keeps its fill alpha and takes
  // the colour's channels x 0.6 (rounded) as its outline.
  u.classes[0].second.fill.a = 90;
  ASSERT_EQ(f.run("layer.ramp", {{"ramp", "Viridis"}}), "null");
  {
    const auto& r = std::get<map::UniqueRenderer>(f.layer().renderer.v);
    EXPECT_EQ(r.ramp.name(), "Viridis");
    EXPECT_EQ(r.classes[0].second.fill.a, 90);
    for (const auto& [value, sym] : r.classes) {
      auto six = [](uint8_t c) { return static_cast<uint8_t>(std::lround(c * 0.6)); };
      EXPECT_EQ(sym.stroke, (Rgba{six(sym.fill.r), six(sym.fill.g), six(sym.fill.b), 255})) << value;
    }
    EXPECT_NE(r.classes[0].second.fill.r * 65536 + r.classes[0].second.fill.g * 256 + r.classes[0].second.fill.b,
              r.classes[1].second.fill.r * 65536 + r.classes[1].second.fill.g * 256 + r.classes[1].second.fill.b);
  }
  const auto classed = f.layer().renderer;
  EXPECT_EQ(f.run("layer.ramp", {{"ramp", "no such ramp"}}), "unknown colour scheme 'no such ramp'");
  EXPECT_EQ(f.run("layer.ramp", {{"ramp", 3}}), "ramp is required");
  EXPECT_EQ(f.layer().renderer, classed);

  // Unique Values become one symbol: the first class's, in the new colour.
  map::Symbol first = std::get<map::UniqueRenderer>(f.layer().renderer.v).classes[0].second;
  EXPECT_EQ(f.run("layer.color", {{"color", "#AA0000"}}), "null");
  first.fill = rgba(0xaa0000, 150);
  EXPECT_EQ(f.single(), first);
  ASSERT_TRUE(f.s.run("edit.undo", json::object()));
  EXPECT_EQ(f.layer().renderer, classed);

  // A Graduated Colors layer stands for its highest class.
  ASSERT_EQ(f.run("layer.symbology", {{"type", "graduated"}, {"field", "pindala"}, {"classes", 2}}), "null");
  map::Symbol top = std::get<map::GraduatedRenderer>(f.layer().renderer.v).symbols.back();
  EXPECT_EQ(f.run("layer.color", {{"color", "#0000ffcc"}}), "null");
  top.fill = rgba(0x0000ff, 0xcc);
  EXPECT_EQ(f.single(), top);
}

TEST(CmdSymbols, NoFillHidesPolygonFillsAndRampBringsThemBack) {
  Fixture f(kParcels, "maaüksused.geojson");
  f.single().fill.a = 170;
  ASSERT_EQ(f.run("layer.noFill", json::object()), "null");
  const auto once = f.layer();
  EXPECT_EQ(f.single().fill.a, 0);
  EXPECT_EQ(f.layer().no_fill, true);
  EXPECT_TRUE(f.layer().fill_layers.empty());
  ASSERT_EQ(f.run("layer.noFill", json::object()), "null");
  EXPECT_EQ(f.layer().renderer, once.renderer);
  EXPECT_EQ(f.layer().no_fill, true);
  ASSERT_EQ(f.run("layer.ramp", {{"ramp", "Viridis"}}), "null");
  EXPECT_EQ(f.single().fill.a, 170);
  EXPECT_FALSE(f.layer().no_fill.has_value());

  // A layer that also holds a point keeps its symbol fills (the point's
  // marker) and hides polygon fills through an empty placeholder stack; the
  // classes lose their own fills.
  ASSERT_EQ(f.run("layer.symbology", {{"type", "unique"}, {"field", "kasutus"}}), "null");
  ASSERT_EQ(f.run("layer.fillLayers", {{"value", "mets"}, {"fills", json::array({{{"pattern", "hatch"}}})}}),
            R"({"fills":1})");
  f.layer().dataset.push_feature(data::Point{26.75, 58.37}, {data::Value(std::string("kaev")), data::Value(1.0)});
  const auto symbols = f.layer().renderer;
  ASSERT_EQ(f.run("layer.noFill", json::object()), "null");
  EXPECT_EQ(f.layer().no_fill, false);
  ASSERT_EQ(f.layer().fill_layers.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<map::SolidFill>(f.layer().fill_layers[0].pattern.v));
  EXPECT_EQ(f.layer().fill_layers[0].color, (Rgba{0, 0, 0, 0}));
  const auto& u = std::get<map::UniqueRenderer>(f.layer().renderer.v);
  EXPECT_TRUE(u.class_fills.empty());
  EXPECT_EQ(u.classes, std::get<map::UniqueRenderer>(symbols.v).classes);
  // layer.symbology ends it and takes the placeholder away.
  ASSERT_EQ(f.run("layer.symbology", {{"type", "single"}}), "null");
  EXPECT_TRUE(f.layer().fill_layers.empty());
  EXPECT_FALSE(f.layer().no_fill.has_value());
}

TEST(CmdSymbols, OutlineAndMarker) {
  Fixture f(kWells, "kaevud.geojson");
  const Rgba outline = f.single().stroke;
  struct Case {
    json params;
    float width;
  };
  for (const Case& c : {Case{{{"width", 35}}, 20}, Case{{{"width", -1}}, 0}, Case{{{"width", "2.5"}}, 2.5f},
                        Case{{{"width", 1}, {"color", 0xff0000}}, 1}}) {
    ASSERT_EQ(f.run("layer.outline", c.params), "null") << c.params.dump();
    EXPECT_EQ(f.single().stroke_width, c.width) << c.params.dump();
    EXPECT_EQ(f.single().stroke, outline) << c.params.dump();
  }
  EXPECT_EQ(f.run("layer.outline", {{"color", "#12345678"}}), "null");
  EXPECT_EQ(f.single().stroke, (Rgba{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(f.single().stroke_width, 1);
  EXPECT_EQ(f.run("layer.outline", {{"color", "#1234"}, {"width", 3}}), "color must be #RRGGBB or #RRGGBBAA");
  EXPECT_EQ(f.single().stroke_width, 1);

  using K = map::MarkerShape::Kind;
  ASSERT_EQ(f.run("layer.marker", {{"shape", "STAR"}, {"size", 0.2}}), "null");
  EXPECT_EQ(f.single().marker.kind, K::Star);
  EXPECT_EQ(f.single().size, 1);
  ASSERT_EQ(f.run("layer.marker", {{"size", 500}}), "null");
  EXPECT_EQ(f.single().size, 80);
  // A font alone leaves a shape as it is.
  ASSERT_EQ(f.run("layer.marker", {{"font", "DejaVu Sans"}}), "null");
  EXPECT_EQ(f.single().marker.kind, K::Star);
  // A character turns the shape into a glyph in the label font.
  ASSERT_EQ(f.run("layer.marker", {{"char", "⛲ fountain"}}), "null");
  EXPECT_EQ(f.single().marker.kind, K::Char);
  EXPECT_EQ(f.single().marker.glyph.ch, "⛲");
  EXPECT_EQ(f.single().marker.glyph.font, "");
  ASSERT_EQ(f.run("layer.marker", {{"font", "  DejaVu Sans "}}), "null");
  EXPECT_EQ(f.single().marker.glyph.ch, "⛲");
  EXPECT_EQ(f.single().marker.glyph.font, "DejaVu Sans");
  ASSERT_EQ(f.run("layer.marker", {{"char", "Ж"}}), "null");
  EXPECT_EQ(f.single().marker.glyph.ch, "Ж");
  EXPECT_EQ(f.single().marker.glyph.font, "DejaVu Sans");

  const auto before = f.layer().renderer;
  const std::pair<json, std::string> refusals[] = {
      {{{"shape", "hexagon"}}, "unknown marker shape"},
      {{{"shape", " circle"}}, "unknown marker shape"},
      {{{"char", ""}}, "char is a character"},
      {{{"char", 7}}, "char is a character"},
      {{{"shape", "circle"}, {"char", "x"}}, "give a shape or a char, not both"},
  };
  for (const auto& [params, error] : refusals) EXPECT_EQ(f.run("layer.marker", params), error) << params.dump();
  EXPECT_EQ(f.layer().renderer, before);
  ASSERT_EQ(f.run("layer.marker", {{"shape", "circle"}}), "null");
  EXPECT_EQ(f.single().marker.kind, K::Circle);
  ASSERT_TRUE(f.s.run("edit.undo", json::object()));
  EXPECT_EQ(f.layer().renderer, before);
}

TEST(CmdSymbols, MarkerRotationAndStrokeLevels) {
  Fixture f(kWells, "kaevud.geojson");
  ASSERT_EQ(f.run("layer.markerRotation", {{"field", "angle"}, {"counterclockwise", true}}), "null");
  ASSERT_TRUE(f.layer().marker_rotation);
  EXPECT_EQ(f.layer().marker_rotation->field, "angle");
  EXPECT_TRUE(f.layer().marker_rotation->counterclockwise);
  const std::pair<json, std::string> refusals[] = {
      {{{"field", "Angle"}}, "no field named 'Angle'"},
      {{{"field", "suund"}}, "'suund' is not a numeric field"},
      {{{"field", 3}}, "field is a field's name, or null for none"},
      {{{"field", "angle"}, {"counterclockwise", "yes"}}, "counterclockwise is true or false"},
  };
  for (const auto& [params, error] : refusals)
    EXPECT_EQ(f.run("layer.markerRotation", params), error) << params.dump();
  EXPECT_TRUE(f.layer().marker_rotation->counterclockwise);
  ASSERT_EQ(f.run("layer.markerRotation", {{"field", ""}}), "null");
  EXPECT_FALSE(f.layer().marker_rotation);

  // Polygon and point layers are refused by the line check; on a line layer
  // "on" reads booleans and the words on, yes, true and 1.
  Fixture line(kRivers, "jõed.geojson");
  EXPECT_EQ(line.run("layer.strokeLevels", {{"on", "yes"}}), R"({"on":true})");
  EXPECT_TRUE(line.layer().stroke_levels);
  EXPECT_EQ(line.run("layer.strokeLevels", {{"on", "nope"}}), R"({"on":false})");
  EXPECT_FALSE(line.layer().stroke_levels);
  EXPECT_EQ(line.run("layer.strokeLevels", {{"on", 1}}), "on is true or false");
  EXPECT_EQ(line.run("layer.strokeLevels", json::object()), "on is true or false");
  EXPECT_NE(line.run("layer.markerRotation", {{"field", "nimi"}}).find("this works on point layers"),
            std::string::npos);
  EXPECT_NE(f.run("layer.strokeLevels", {{"on", true}}).find("this works on line layers"), std::string::npos);
}

TEST(CmdSymbols, SymbolByStoresParsedExpressionsAllOrNothing) {
  Fixture f(kWells, "kaevud.geojson");
  EXPECT_EQ(f.run("layer.symbolBy", json::object()),
            R"({"angle":null,"fill":null,"size":null,"stroke":null,"strokeWidth":null})");
  EXPECT_EQ(f.run("layer.symbolBy", {{"size", "angle / 10 + 4"}, {"fill", " '#ff0000'"}, {"angle", "angle"}}),
            R"({"angle":"angle","fill":" '#ff0000'","size":"angle / 10 + 4","stroke":null,"strokeWidth":null})");
  const map::SymbolBy stored = f.layer().symbol_by;

  // An error at any key keeps every expression, also those before it.
  const std::pair<json, std::string> refusals[] = {
      {{{"size", nullptr}, {"fill", 12}}, "fill is an expression's text, or null for none"},
      {{{"size", "3"}, {"strokeWidth", "angle +"}}, "strokeWidth: "},
      {{{"stroke", std::string(10001, '1')}}, "stroke: "},
  };
  for (const auto& [params, error] : refusals) {
    std::string got = f.run("layer.symbolBy", params);
    EXPECT_TRUE(got.starts_with(error)) << got;
    if (error.ends_with(": ")) {
      EXPECT_GT(got.size(), error.size()) << got;  // the parser's own text follows
    }
    EXPECT_EQ(f.layer().symbol_by, stored) << params.dump();
  }
  EXPECT_EQ(f.run("layer.symbolBy", {{"fill", "  "}, {"size", nullptr}}),
            R"({"angle":"angle","fill":null,"size":null,"stroke":null,"strokeWidth":null})");
  ASSERT_TRUE(f.s.run("edit.undo", json::object()));
  EXPECT_EQ(f.layer().symbol_by, stored);

  // Size and angle are for points; the colour keys work on polygons too.
  Fixture poly(kParcels, "maaüksused.geojson");
  EXPECT_EQ(poly.run("layer.symbolBy", {{"stroke", "'navy'"}, {"size", "5"}}), "size works on point layers");
  EXPECT_EQ(poly.run("layer.symbolBy", {{"stroke", "'navy'"}, {"angle", "5"}}), "angle works on point layers");
  EXPECT_EQ(poly.run("layer.symbolBy", {{"stroke", "'navy'"}, {"size", ""}}),
            R"({"angle":null,"fill":null,"size":null,"stroke":"'navy'","strokeWidth":null})");
  poly.layer().graphics = true;
  EXPECT_NE(poly.run("layer.symbolBy", {{"stroke", nullptr}}).find("this works on feature layers"),
            std::string::npos);
}

}  // namespace cmd_symbols_test
