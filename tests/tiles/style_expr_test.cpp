// Style expressions evaluated against hand-computed answers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "tiles/json/links.hpp"
#include "tiles/style/document.hpp"
#include "tiles/style/expr.hpp"
#include "tiles/style/stops.hpp"

namespace tolvane::tiles::style {
namespace {

using nlohmann::json;

mvt::Feature sample_feature() {
  mvt::Feature f;
  f.id = 42;
  f.geom_type = mvt::GeomType::Polygon;
  f.properties = {{"class", std::string("park")}, {"name", std::string("Englischer Garten")},
                  {"height", 12.5}, {"open", true}, {"rank", 3.0}};
  return f;
}

StyleValue eval(const json& j, float zoom = 10) {
  mvt::Feature f = sample_feature();
  return evaluate(parse_expression(j, 0), EvalContext::for_feature(zoom, f));
}

TEST(StyleExpr, OperatorTable) {
  struct Case {
    const char* expr;
    StyleValue want;
  } cases[] = {
      {R"(["get", "missing"])", StyleValue()},
      {R"(["==", ["get", "missing"], null])", true},
      {R"(["has", "missing"])", false},
      {R"(["get", "class"])", "park"},
      {R"(["id"])", 42.0},
      {R"(["geometry-type"])", "Polygon"},
      {R"(["+", 1, "2"])", StyleValue()},
      {R"(["+"])", 0.0},
      {R"(["*"])", 1.0},
      {R"(["min"])", StyleValue()},
      {R"(["-", 5])", -5.0},
      {R"(["%", -7, 3])", -1.0},
      {R"(["<", 1, "2"])", false},
      {R"(["<", "a", 1])", false},
      {R"(["<", ["/", 0, 0], 1])", false},
      {R"(["<", "ab", "b"])", true},
      {R"(["case", false, 1])", StyleValue()},
      {R"(["case", false, 1, 2])", 2.0},
      {R"(["coalesce", ["get", "nope"], ["get", "rank"]])", 3.0},
      {R"(["to-string", 3.0])", "3"},
      {R"(["to-string", 0.1])", "0.1"},
      {R"(["to-string", 1e15])", "1000000000000000"},
      {R"(["to-string", 1e21])", "1000000000000000000000"},
      {R"(["to-string", -0.0])", "0"},
      {R"(["to-string", true])", "true"},
      {R"(["to-string", ["rgba", 255, 0, 0, 0.5]])", "rgba(255,0,0,0.5019607843137255)"},
      {R"(["to-string", ["literal", [1, "a", [2]]]])", "[1,a,[2]]"},
      {R"(["to-number", " 12.5 "])", 12.5},
      {R"(["to-number", "abc", 7])", 7.0},
      {R"(["to-number", "abc"])", StyleValue()},
      {R"(["to-number", "-Infinity"])", -INFINITY},
      {R"(["to-boolean", ""])", false},
      {R"(["at", 1.5, ["literal", [1, 2, 3]]])", StyleValue()},
      {R"(["at", 3, ["literal", [1, 2, 3]]])", StyleValue()},
      {R"(["at", 2, ["literal", [1, 2, 3]]])", 3.0},
      {R"(["slice", "Gêneb", 1, -1])", "êne"},
      {R"(["slice", "abc", 5])", ""},
      {R"(["index-of", "b", "abcb", 2])", 3.0},
      {R"(["index-of", 4, ["literal", [1, 2]]])", -1.0},
      {R"(["index-of", "n", "Gênen", -2])", 4.0},
      {R"(["in", "Garten", ["get", "name"]])", true},
      {R"(["in", 2, ["literal", [1, 2]]])", true},
      {R"(["length", "Zürich"])", 6.0},
      {R"(["upcase", "straße"])", "STRASSE"},
      {R"(["concat", "a", 1, null, true])", "a1true"},
      {R"(["typeof", ["literal", []]])", "array"},
      {R"(["number", "x", 4, 5])", 4.0},
      {R"(["step", ["zoom"], "a", 5, "b"])", "b"},
      {R"(["match", ["get", "class"], ["wood", "park"], 1, 2])", 1.0},
      {R"(["match", ["get", "missing"], ["wood", "park"], 1, 2])", 2.0},
      {R"(["match", ["get", "rank"], "3", 1, 2])", 2.0},
      {R"(["let", "a", 2, "b", ["*", ["var", "a"], 3], ["+", ["var", "a"], ["var", "b"]]])", 8.0},
      {R"(["var", "nothing"])", StyleValue()},
      {R"(["within", {"type": "Polygon"}])", false},
      {R"(["is-supported-script", "x"])", true},
      {R"(["feature-state", "hover"])", StyleValue()},
      {R"(["nonsense", 1])", StyleValue()},
      {R"(["!has", "missing"])", true},
      {R"(["all", true, 1])", false},
      {R"(["any", 0, true])", true},
      {R"(["none"])", true},
      {R"(["to-color", ["literal", [255, 128, 0, 0.5]]])", Color{255, 128, 0, 128}},
      {R"(["to-color", "nope", "#0f0"])", Color{0, 255, 0, 255}},
      {R"(["rgb", 300, -5, 10.5])", Color{255, 0, 11, 255}},
      {R"(["number-format", 2.5, {"locale": "de"}])", "2.5"},
      {R"(["format", "a", {"font-scale": 2}, "b"])", "ab"},
  };
  for (const auto& c : cases) {
    StyleValue got = eval(json::parse(c.expr), 5);
    EXPECT_TRUE(got == c.want) << c.expr << " gave " << to_text(got);
  }
}

TEST(StyleExpr, InterpolationAndStep) {
  json lin = json::parse(R"(["interpolate", ["linear"], ["zoom"], 10, 0, 20, 100])");
  EXPECT_DOUBLE_EQ(*eval(lin, 15).as_number(), 50);
  EXPECT_DOUBLE_EQ(*eval(lin, 5).as_number(), 0);
  EXPECT_DOUBLE_EQ(*eval(lin, 25).as_number(), 100);
  json expo = json::parse(R"(["interpolate", ["exponential", 2], ["zoom"], 10, 0, 20, 100])");
  EXPECT_NEAR(*eval(expo, 15).as_number(), 100.0 * 31.0 / 1023.0, 1e-9);
  json bez = json::parse(R"(["interpolate", ["cubic-bezier", 0, 0, 1, 1], ["zoom"], 10, 0, 20, 100])");
  EXPECT_DOUBLE_EQ(*eval(bez, 12).as_number(), 20);
  json colours = json::parse(R"(["interpolate", ["linear"], ["zoom"], 0, "red", 10, "blue"])");
  EXPECT_EQ(*eval(colours, 5).as_color(), (Color{128, 0, 128, 255}));
  json mixed = json::parse(R"(["interpolate", ["linear"], ["zoom"], 0, "a", 10, 5])");
  EXPECT_TRUE(eval(mixed, 9.9f) == StyleValue("a"));
  EXPECT_TRUE(eval(mixed, 10) == StyleValue(5.0));
  json arrays = json::parse(R"(["interpolate", ["linear"], ["zoom"], 0, ["literal", [0, 10]], 10, ["literal", [10, 20]]])");
  EXPECT_TRUE(eval(arrays, 5) == StyleValue(ValueList{5.0, 15.0}));
  EXPECT_TRUE(eval(json::parse(R"(["step", ["zoom"], "a", 5, "b"])"), 4.99f) == StyleValue("a"));
  // Half-transparent to opaque: mixed with premultiplied alpha.
  EXPECT_EQ(mix_colors(Color{255, 0, 0, 0}, Color{0, 0, 255, 255}, 0.5), (Color{0, 0, 255, 128}));
  EXPECT_DOUBLE_EQ(interpolation_factor(2, 5, 10), 31.0 / 1023.0);
  EXPECT_EQ(interpolation_factor(1, 5, 0), 0);
}

TEST(StyleExpr, TokensDepthAndFeatureIndependence) {
  StyleExpr tokens;
  tokens.kind = ExprKind::Tokens;
  tokens.args.push_back(StyleExpr::literal("{name} ({class"));
  mvt::Feature f = sample_feature();
  EXPECT_TRUE(evaluate(tokens, EvalContext::for_feature(3, f)) == StyleValue("Englischer Garten ({class"));
  tokens.args[0] = StyleExpr::literal("{missing}x{rank}");
  EXPECT_TRUE(evaluate(tokens, EvalContext::for_feature(3, f)) == StyleValue("x3"));

  // 40 nested "to-string"s: the innermost levels past the limit are null, the
  // outer ones still evaluate (to the empty text).
  json deep = "x";
  for (int i = 0; i < 40; ++i) deep = json::array({"to-string", deep});
  EXPECT_TRUE(eval(deep) == StyleValue(""));
  json shallow = "x";
  for (int i = 0; i < 20; ++i) shallow = json::array({"to-string", shallow});
  EXPECT_TRUE(eval(shallow) == StyleValue("x"));

  EXPECT_TRUE(parse_expression(json::parse(R"(["*", ["zoom"], 2])"), 0).is_feature_independent());
  EXPECT_FALSE(parse_expression(json::parse(R"(["case", ["has", "a"], 1, 2])"), 0).is_feature_independent());
  EXPECT_TRUE(parse_expression(json::parse(R"(["step", 1, 2, 3, ["zoom"]])"), 0).uses_operator(ExprOp::Zoom));
  EXPECT_FALSE(parse_expression(json::parse(R"(["step", 1, 2, 3, 4])"), 0).uses_operator(ExprOp::Zoom));
}

}  // namespace
}  // namespace tolvane::tiles::style

namespace tolvane::tiles::style {
namespace {

TEST(StyleStops, LegacyStopsAndLinks) {
  // Factors: exponential and linear ramps, empty and past ranges.
  EXPECT_DOUBLE_EQ(interpolation_factor(2, 1, 2), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(interpolation_factor(1, 1, 2), 0.5);
  EXPECT_DOUBLE_EQ(interpolation_factor(1 + 1e-10, 1, 2), 0.5);
  EXPECT_EQ(interpolation_factor(3, 1, 0), 0);
  EXPECT_EQ(interpolation_factor(2, -1, 2), 0);
  EXPECT_EQ(interpolation_factor(2, 3, 2), 1);
  // base 0.5 with an infinite progress still has a finite exponential value.
  EXPECT_EQ(interpolation_factor(0.5, INFINITY, 2), 1);
  // Texts that read as colours mix; other texts switch at 1.
  EXPECT_TRUE(interpolate_value(StyleValue("red"), StyleValue("blue"), 0.5).as_color());
  EXPECT_EQ(*interpolate_value(StyleValue("left"), StyleValue("right"), 0.99).as_string(), "left");
  EXPECT_EQ(*interpolate_value(StyleValue("left"), StyleValue("right"), 1).as_string(), "right");

  EXPECT_FALSE(stop_from_pair(json::parse(R"(["4", 1])")));
  auto obj = stop_from_pair(json::parse(R"([4, {"a": 1}])"));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->input, 4);
  EXPECT_TRUE(obj->output.is_null());
  auto list = stop_from_pair(json::parse(R"([-2, [1, "x", true]])"));
  ASSERT_TRUE(list && list->output.as_array());
  EXPECT_EQ(list->output.as_array()->size(), 3u);

  EXPECT_TRUE(step_from_stops(StyleExpr::call(ExprOp::Zoom, {}), {}).value.is_null());
  auto one = step_from_stops(StyleExpr::call(ExprOp::Zoom, {}), {Stop{5, StyleValue(2.0)}});
  EXPECT_EQ(one.kind, ExprKind::Step);
  EXPECT_TRUE(one.stops.empty());
  // A legacy interval function with one stop is a step with only its default.
  auto doc = parse_style(json::parse(R"({"version": 8, "sources": {}, "layers": [{"id": "l", "type": "line",
      "paint": {"line-width": {"type": "interval", "stops": [[5, 2]]}}}]})"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->layers[0].paint_number("line-width", EvalContext::at_zoom(1)), 2.0f);
  EXPECT_EQ(doc->layers[0].paint_number("line-width", EvalContext::at_zoom(9)), 2.0f);

  const json link = json::parse(R"({"rel": "self", "href": "https://example.org/x.json"})");
  EXPECT_TRUE(tolvane::tiles::json::find_link_by_rel("self", link));
  EXPECT_FALSE(tolvane::tiles::json::find_link_by_rel("Self", link));
  EXPECT_FALSE(tolvane::tiles::json::find_link_by_rel("self", json::parse(R"({"href": "x"})")));
  EXPECT_FALSE(tolvane::tiles::json::find_link_by_rel("self", json::parse(R"(["rel", "self"])")));
}

}  // namespace
}  // namespace tolvane::tiles::style
