// Style documents: reading, legacy functions and filters, and the typed getters.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tiles/style/document.hpp"

namespace tolvane::tiles::style {
namespace {

using nlohmann::json;

StyleLayer layer_of(const char* text) { return *parse_layer(json::parse(text)); }

mvt::Feature feature_with(std::vector<std::pair<std::string, mvt::Value>> props, mvt::GeomType t = mvt::GeomType::Point) {
  mvt::Feature f;
  f.geom_type = t;
  f.properties = std::move(props);
  return f;
}

TEST(StyleDocument, RootSourcesAndSprites) {
  EXPECT_EQ(parse_style(json::object()).error(), "style has no layers array");
  EXPECT_EQ(parse_style(json::array()).error(), "style is not a JSON object");
  auto empty = parse_style(json::parse(R"({"layers": []})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->layers.empty() && empty->sources.empty() && empty->sprites.empty() && empty->notes.empty());

  EXPECT_EQ(parse_style(json::parse(R"({"layers": [], "sprite": ""})"))->sprite_count, 1u);
  EXPECT_TRUE(parse_style(json::parse(R"({"layers": [], "sprite": 5})"))->sprites.empty());
  auto one = parse_style(json::parse(R"({"layers": [], "sprite": "https://example.com/sprite"})"));
  ASSERT_EQ(one->sprites.size(), 1u);
  EXPECT_EQ(one->sprites[0].id, "default");

  json many = json::array();
  for (int i = 0; i < 20; ++i) many.push_back({{"id", "s" + std::to_string(i)}, {"url", "https://x/" + std::to_string(i)}});
  auto capped = parse_style(json{{"layers", json::array()}, {"sprite", many}});
  EXPECT_EQ(capped->sprites.size(), 16u);
  EXPECT_EQ(capped->notes, std::vector<std::string>{
                               "4 of 20 sprites left out, so their icons and patterns aren't drawn: a style's first 16 are read"});
  auto mixed = parse_style(json::parse(
      R"({"layers": [], "sprite": [{"id": "a", "url": "u1"}, {"id": "a"}, {"id": ""}, {"id": "b", "url": ""}, 7]})"));
  EXPECT_EQ(mixed->sprites.size(), 1u);
  EXPECT_EQ(mixed->notes,
            (std::vector<std::string>{
                "3 of 5 sprites left out, so their icons and patterns aren't drawn: no usable id or no address",
                "1 of 5 sprites left out, so their icons and patterns aren't drawn: another has the same id"}));

  auto doc = parse_style(json::parse(R"({
    "version": 8, "name": "Basemap", "center": [200, 10], "zoom": 31, "bearing": 720,
    "sources": {
      "dem": {"type": "raster-dem", "encoding": "custom", "redFactor": 0.1, "tiles": ["a", 5, "b"], "tileSize": 0},
      "osm": {"type": "vector", "url": "https://tiles/tiles.json", "minzoom": -3, "maxzoom": 31.7},
      "pic": {"type": "raster", "tileSize": 256.5},
      "big": {"type": "raster", "tileSize": 100000},
      "geo": {"type": "geojson", "data": {}}
    },
    "layers": [{"id": "bg", "type": "background"}, 5, {"id": "h", "type": "heatmap"},
               {"id": "x", "type": "fill", "layout": {"visibility": "None"}, "maxzoom": 1e40},
               {"id": "y", "type": "line", "layout": {"visibility": "none"}}]})"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->name, "Basemap");
  EXPECT_FALSE(doc->view.center);
  EXPECT_FALSE(doc->view.zoom);
  EXPECT_EQ(doc->view.bearing, 720);
  ASSERT_EQ(doc->sources.size(), 5u);
  EXPECT_EQ(doc->sources[0].first, "big");  // key order
  EXPECT_EQ(doc->source("big")->tile_size, 4096u);
  const StyleSource* dem = doc->source("dem");
  EXPECT_EQ(dem->kind, SourceKind::RasterDem);
  EXPECT_EQ(dem->tile_size, 1u);
  EXPECT_EQ(dem->tiles, (std::vector<std::string>{"a", "b"}));
  EXPECT_DOUBLE_EQ(std::get<DemCustom>(dem->encoding).red, 0.1);
  EXPECT_DOUBLE_EQ(std::get<DemCustom>(dem->encoding).green, 1);
  EXPECT_EQ(doc->source("osm")->minzoom, 0);
  EXPECT_EQ(doc->source("osm")->maxzoom, 30);
  EXPECT_EQ(doc->source("pic")->tile_size, 512u);
  EXPECT_EQ(doc->source("geo")->kind, SourceKind::Unsupported);
  ASSERT_EQ(doc->layers.size(), 4u);
  EXPECT_EQ(doc->layers[1].kind, LayerKind::Unsupported);
  EXPECT_TRUE(doc->layers[2].visible);
  EXPECT_EQ(doc->layers[2].maxzoom, 24);
  EXPECT_FALSE(doc->layers[3].visible);

  StyleSource osm = *doc->source("osm");
  osm.apply_tilejson(json::parse(R"({"tiles": [], "minzoom": "3", "maxzoom": 14, "attribution": "© OSM"})"));
  EXPECT_TRUE(osm.tiles.empty());
  EXPECT_EQ(osm.minzoom, 0);
  EXPECT_EQ(osm.maxzoom, 14);
  osm.apply_tilejson(json::parse(R"({"tiles": ["https://t/{z}/{x}/{y}.pbf"]})"));
  EXPECT_EQ(osm.tiles.size(), 1u);
  EXPECT_EQ(osm.attribution, "© OSM");
}

TEST(StyleDocument, LegacyFunctionsAndFilters) {
  mvt::Feature park = feature_with({{"class", std::string("park")}, {"height", 30.0}}, mvt::GeomType::Polygon);
  mvt::Feature road = feature_with({{"class", std::string("road")}}, mvt::GeomType::LineString);
  auto at = [&](const char* property, float zoom, const mvt::Feature& f) {
    return evaluate(compile_property(json::parse(property)), EvalContext::for_feature(zoom, f));
  };
  EXPECT_TRUE(at(R"({"stops": [[4, 1], [10, 3]]})", 7, park) == StyleValue(2.0));
  EXPECT_TRUE(at(R"({"stops": [[4, "a"], [10, "b"]]})", 9, park) == StyleValue("a"));
  EXPECT_TRUE(at(R"({"stops": [[4, "a"], [10, "b"]]})", 10, park) == StyleValue("b"));
  EXPECT_TRUE(at(R"({"property": "class", "stops": [["park", "green"]]})", 9, park) == StyleValue("green"));
  EXPECT_TRUE(at(R"({"property": "class", "stops": [["park", "green"]]})", 9, road).is_null());
  EXPECT_TRUE(at(R"({"property": "height", "type": "identity", "default": 5})", 9, park) == StyleValue(30.0));
  EXPECT_TRUE(at(R"({"property": "height", "type": "identity", "default": 5})", 9, road) == StyleValue(5.0));
  EXPECT_TRUE(at(R"({"type": "identity", "default": 5})", 9, road) == StyleValue(9.0));
  EXPECT_TRUE(at(R"({"base": -2, "stops": [[0, 0], [10, 10]]})", 5, park) == StyleValue(5.0));
  EXPECT_TRUE(at(R"({"stops": [[0, "red"], [10, "blue"]]})", 5, park) == StyleValue(Color{128, 0, 128, 255}));
  // Zoom-and-property: exponential over zooms, each a function of "height".
  const char* zp = R"({"property": "height", "type": "exponential",
      "stops": [[{"zoom": 0, "value": 0}, 0], [{"zoom": 0, "value": 100}, 10], [{"zoom": 10, "value": 0}, 0], [{"zoom": 10, "value": 100}, 20]]})";
  EXPECT_NEAR(*at(zp, 5, park).as_number(), (3.0 + 6.0) / 2, 1e-9);
  EXPECT_TRUE(at(R"(["Open Sans Regular", "Arial Unicode MS Regular"])", 1, park) ==
              StyleValue(ValueList{"Open Sans Regular", "Arial Unicode MS Regular"}));
  EXPECT_TRUE(at("[2, 1]", 1, park) == StyleValue(ValueList{2.0, 1.0}));

  struct Filter {
    const char* filter;
    bool expression;
    bool park, road;
  } filters[] = {
      {R"(["==", "class", "park"])", false, true, false},
      {R"(["in", "class", "a", "park"])", false, true, false},
      {R"(["!in", "class", "a", "park"])", false, false, true},
      {R"(["!has", "height"])", false, false, true},
      {R"(["==", "$type", "Polygon"])", false, true, false},
      {R"(["all", ["==", "class", "road"], ["has", "$type"]])", false, false, true},
      {R"(["none", ["==", "class", "road"]])", false, true, false},
      {R"(["==", ["get", "class"], "park"])", true, true, false},
      {R"(["in", "class", ["literal", ["park"]]])", true, false, false},
      {R"(["foo", "x"])", true, false, false},
      {"true", true, true, true},
      {R"(["<", "height", 40])", false, true, false},
  };
  for (const auto& f : filters) {
    json j = json::parse(f.filter);
    EXPECT_EQ(is_expression(j, 0), f.expression) << f.filter;
    auto compiled = compile_filter(j);
    ASSERT_TRUE(compiled) << f.filter;
    EXPECT_EQ(evaluate(*compiled, EvalContext::for_feature(5, park)).is_true(), f.park) << f.filter;
    EXPECT_EQ(evaluate(*compiled, EvalContext::for_feature(5, road)).is_true(), f.road) << f.filter;
  }
  json deep = json::array({"==", "class", "park"});
  for (int i = 0; i < 40; ++i) deep = json::array({"all", deep});
  EXPECT_TRUE(is_expression(deep, 0));
  EXPECT_TRUE(evaluate(convert_legacy_filter(deep, 0), EvalContext::for_feature(5, park)) == StyleValue(false));

  // "text-field" as a plain text becomes a template; as an array it is an expression.
  StyleLayer sym = layer_of(R"({"type": "symbol", "layout": {"text-field": "  {class} ", "text-transform": "uppercase",
      "icon-image": "{class}-15"}, "filter": null})");
  EXPECT_FALSE(sym.filter);
  EXPECT_EQ(sym.text_field(EvalContext::for_feature(5, park)), "PARK");
  EXPECT_TRUE(*sym.layout_value("icon-image", EvalContext::for_feature(5, park)) == StyleValue("park-15"));
  EXPECT_TRUE(sym.uses_images());
}

TEST(StyleDocument, TypedGetters) {
  EvalContext z = EvalContext::at_zoom(10);
  StyleLayer fill = layer_of(R"({"type": "fill", "paint": {"fill-opacity": 3}})");
  EXPECT_EQ(fill.fill_color(z), (Color{0, 0, 0, 255}));
  EXPECT_EQ(fill.fill_opacity(z), 1);
  StyleLayer ext = layer_of(R"({"type": "fill-extrusion", "paint": {"fill-color": "red", "fill-extrusion-color": "#00f",
      "fill-extrusion-pattern": "brick"}})");
  EXPECT_EQ(ext.fill_color(z), (Color{0, 0, 255, 255}));
  EXPECT_TRUE(pattern_property(ext));

  struct Dash {
    const char* value;
    std::optional<std::vector<float>> want;
  } dashes[] = {{"[2, 0]", std::vector<float>{2, 0}}, {"[0, 0]", std::nullopt}, {"[2, -1]", std::nullopt},
                {R"([2, "a"])", std::nullopt}, {"3", std::nullopt}};
  for (const auto& d : dashes) {
    StyleLayer l = *parse_layer(json{{"type", "line"}, {"paint", {{"line-dasharray", json::parse(d.value)}}}});
    EXPECT_EQ(l.line_dasharray(z), d.want) << d.value;
  }
  json seventy = json::array();
  for (int i = 0; i < 70; ++i) seventy.push_back(1);
  EXPECT_EQ(parse_layer(json{{"type", "line"}, {"paint", {{"line-dasharray", seventy}}}})->line_dasharray(z)->size(), 64u);

  StyleLayer sym = layer_of(R"({"type": "symbol", "layout": {"text-field": ["get", "n"], "text-font": [5, "Open Sans Regular"],
      "text-size": -4, "line-cap": "round", "symbol-placement": "line-center"}})");
  mvt::Feature twelve = feature_with({{"n", 12.0}});
  mvt::Feature blank = feature_with({{"n", std::string(" \u00a0 ")}});
  EXPECT_EQ(sym.text_field(EvalContext::for_feature(3, twelve)), "12");
  EXPECT_EQ(sym.text_field(EvalContext::for_feature(3, blank)), std::nullopt);
  EXPECT_EQ(sym.text_font(z), std::vector<std::string>{"Open Sans Regular"});
  EXPECT_EQ(sym.text_size(z), 0);
  EXPECT_EQ(sym.line_join(z), LineJoin::Miter);
  EXPECT_EQ(sym.symbol_placement(z), SymbolPlacement::LineCenter);
  EXPECT_EQ(layer_of(R"({"type": "symbol", "layout": {"text-font": [], "text-size": "x"}})").text_font(z).size(), 2u);
  EXPECT_EQ(layer_of(R"({"type": "symbol", "layout": {"text-size": "x"}})").text_size(z), 16);

  StyleLayer hs = layer_of(R"({"type": "hillshade", "paint": {"hillshade-shadow-color": [], "hillshade-highlight-color": ["#000", 7],
      "hillshade-illumination-direction": [90, "x"], "hillshade-exaggeration": 2, "hillshade-method": "igor"}})");
  HillshadeParams p = hs.hillshade(8);
  EXPECT_EQ(p.method, HillshadeMethod::Igor);
  EXPECT_EQ(p.exaggeration, 1);
  EXPECT_EQ(p.shadows, (std::vector<Color>{Color{0, 0, 0, 255}}));
  EXPECT_EQ(p.highlights, (std::vector<Color>{Color{0, 0, 0, 255}, Color{255, 255, 255, 255}}));
  EXPECT_EQ(p.directions, (std::vector<float>{90, 335}));
  EXPECT_EQ(p.altitudes, std::vector<float>{45});

  auto ramp = [](const char* value) {
    return parse_layer(json{{"type", "color-relief"}, {"paint", {{"color-relief-color", json::parse(value)}}}})
        ->color_relief_ramp(5);
  };
  auto lin = ramp(R"(["interpolate", ["linear"], ["elevation"], 0, "blue", 1000, "white"])");
  ASSERT_TRUE(lin);
  EXPECT_EQ(lin->color_at(500), (Color{128, 128, 255, 255}));
  EXPECT_EQ(lin->color_at(-10), (Color{0, 0, 255, 255}));
  auto step = ramp(R"(["step", ["elevation"], "green", 100, "brown"])");
  EXPECT_EQ(step->color_at(99.9), (Color{0, 128, 0, 255}));
  EXPECT_EQ(step->color_at(100), (Color{165, 42, 42, 255}));
  EXPECT_FALSE(ramp(R"(["interpolate", ["linear"], ["zoom"], 0, "blue", 1000, "white"])"));
  EXPECT_FALSE(ramp(R"(["interpolate", ["linear"], ["elevation"], 1000, "blue", 0, "white"])"));
  EXPECT_EQ(ramp(R"("tan")")->color_at(1e6), (Color{210, 180, 140, 255}));

  StyleLayer filtered = layer_of(R"({"type": "fill", "filter": ["+", 1, 0]})");
  EXPECT_FALSE(filtered.matches(z));
  EXPECT_TRUE(layer_of(R"({"type": "fill"})").matches(z));
}

}  // namespace
}  // namespace tolvane::tiles::style
