#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data/query/expression.hpp"
#include "map/map.hpp"
#include "map/symbology/class_expression.hpp"

namespace tolvane::map {
namespace {

Symbol sym(uint32_t hex) { return Symbol{rgb(hex), rgb(0x000000), 1, 6, {}}; }

// Three points classed by "kind": "a" and "b" have classes, "z" falls to other.
Layer classed() {
  data::Dataset ds("pts", data::GeometryKind::Point,
                   {{"kind", data::FieldType::Text, {}}, {"label", data::FieldType::Text, {}},
                    {"city_name", data::FieldType::Text, {}}});
  ds.push_feature(data::Point{0, 0}, {data::Value("a"), data::Value("x"), data::Value("A")});
  ds.push_feature(data::Point{1, 1}, {data::Value("b"), data::Value("y"), data::Value("B")});
  ds.push_feature(data::Point{2, 2}, {data::Value("z"), data::Value("z"), data::Value("Z")});
  Layer l = Layer::new_for_table(1, std::move(ds));
  UniqueRenderer u;
  u.field = "kind";
  u.classes = {{"a", sym(0xff0000)}, {"b", sym(0x00ff00)}};
  u.other = sym(0x0000ff);
  LineStroke wide;
  wide.width = 5;
  u.class_strokes["a"] = {wide};
  u.class_fills["b"] = {FillLayer{rgb(0x123456), {}}};
  l.renderer.v = std::move(u);
  l.line_strokes = {LineStroke{}};
  l.fill_layers = {FillLayer{}};
  return l;
}

TEST(LayerStyles, NewLayerTakesPaletteCircleAndLabelDefaults) {
  Layer l = classed();
  Layer fresh = Layer::new_for_table(2, l.dataset);
  const auto* single = std::get_if<SingleRenderer>(&fresh.renderer.v);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->symbol.marker.kind, MarkerShape::Kind::Circle);
  EXPECT_EQ(single->symbol.fill, rgb(0x5bb06e));
  EXPECT_EQ(single->symbol.size, 7.0f);
  EXPECT_FALSE(fresh.labels.enabled);
  EXPECT_EQ(fresh.labels.base.field, "city_name");  // a text field holding "name" beats the first text field
  EXPECT_TRUE(fresh.labels.classes.empty());
}

TEST(LayerStyles, ClassListsFallBackToTheLayersOwn) {
  Layer l = classed();
  EXPECT_EQ(l.feature_symbol(0), sym(0xff0000));
  EXPECT_EQ(l.feature_symbol(2), sym(0x0000ff));

  auto a = l.feature_fills_and_strokes(0);
  const auto& u = std::get<UniqueRenderer>(l.renderer.v);
  EXPECT_EQ(a.strokes, &u.class_strokes.at("a"));
  EXPECT_EQ(a.fills, &l.fill_layers);
  auto b = l.feature_fills_and_strokes(1);
  EXPECT_EQ(b.strokes, &l.line_strokes);
  EXPECT_EQ(b.fills, &u.class_fills.at("b"));
  auto other = l.feature_symbol_and_strokes(2);
  EXPECT_EQ(other.symbol, sym(0x0000ff));
  EXPECT_EQ(other.strokes, &l.line_strokes);
  EXPECT_EQ(other.fills, nullptr);

  l.graphics = true;
  auto g = l.feature_fills_and_strokes(0);
  EXPECT_EQ(g.strokes, nullptr);
  EXPECT_EQ(g.fills, nullptr);
}

TEST(LayerStyles, PreparedExpressionLookupMatchesThePerFeatureOne) {
  Layer l = classed();
  auto& u = std::get<UniqueRenderer>(l.renderer.v);
  u.field.clear();
  u.expression = "\"label\"";
  u.classes = {{"x", sym(0xff0000)}, {"y", sym(0x00ff00)}};
  u.class_strokes = {{"x", {LineStroke{}}}};
  auto compiled = symbology::compile_class_expression(u, l.dataset);
  ASSERT_NE(compiled, nullptr);
  for (size_t i = 0; i < 3; ++i) {
    auto prepared = l.class_fills_and_strokes(i, compiled.get());
    auto plain = l.feature_fills_and_strokes(i);
    EXPECT_EQ(prepared.symbol, plain.symbol) << i;
    EXPECT_EQ(prepared.strokes, plain.strokes) << i;
    EXPECT_EQ(prepared.fills, plain.fills) << i;
  }
  EXPECT_EQ(l.class_fills_and_strokes(1, compiled.get()).symbol, sym(0x00ff00));
  EXPECT_EQ(l.class_fills_and_strokes(0, compiled.get()).strokes, &u.class_strokes.at("x"));
}

TEST(LayerStyles, LegendClassesFollowWhatIsDrawn) {
  Layer l = classed();
  auto all = l.legend_classes_in_view(1000);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);  // a, b and the other values

  l.definition_query = "kind = 'b'";
  auto only_b = l.legend_classes_in_view(1000);
  ASSERT_TRUE(only_b);
  ASSERT_EQ(only_b->size(), 1u);
  EXPECT_EQ((*only_b)[0].symbol, sym(0x00ff00));

  l.definition_query = "kind = 'q'";
  EXPECT_EQ(l.legend_classes_in_view(1000), std::nullopt);  // nothing drawn: no legend, not an empty one
  l.definition_query.reset();
  l.min_scale = 500;
  EXPECT_EQ(l.legend_classes_in_view(1000), std::nullopt);
}

TEST(LayerStyles, MarkerForms) {
  using nlohmann::json;
  struct Case {
    const char* in;
    const char* written;  // empty: refused
  };
  const Case cases[] = {
      {R"("Circle")", R"("Circle")"},
      {R"("Star")", R"("Star")"},
      {R"({"Char":{"ch":"\u2605","font":" DejaVu Sans "}})", "{\"Char\":{\"ch\":\"\u2605\",\"font\":\"DejaVu Sans\"}}"},
      {R"({"Char":{"ch":"x"}})", R"({"Char":{"ch":"x"}})"},
      {R"("circle")", ""},
      {R"("Char")", ""},
      {R"({"Char":{"ch":"xy"}})", ""},
  };
  for (const auto& c : cases) {
    auto m = MarkerShape::from_json(json::parse(c.in));
    if (!*c.written) {
      EXPECT_FALSE(m) << c.in;
      continue;
    }
    ASSERT_TRUE(m) << c.in << ": " << m.error();
    EXPECT_EQ(m->to_json().dump(), c.written) << c.in;
    EXPECT_EQ(MarkerShape::from_json(json::parse(m->to_json().dump())), m) << c.in;
  }
  EXPECT_EQ(MarkerShape::from_json(json("circle")).error(),
            "unknown variant `circle`, expected one of `Circle`, `Square`, `Triangle`, `Diamond`, `Star`, `Char`");
}

}  // namespace
}  // namespace tolvane::map
