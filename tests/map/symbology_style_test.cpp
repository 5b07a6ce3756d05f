#include <gtest/gtest.h>

#include "map/symbology/colour.hpp"
#include "map/symbology/symbol_by.hpp"

namespace tolvane::map {
namespace {

using data::Dataset;
using data::Field;
using data::FieldType;
using data::GeometryKind;
using data::Value;

// Fields: v (Double), t (Text); one point per row.
Dataset points(std::vector<std::pair<Value, Value>> rows, GeometryKind kind = GeometryKind::Point) {
  Dataset d("p", kind, {Field{"v", FieldType::Double, {}}, Field{"t", FieldType::Text, {}}});
  for (auto& [v, t] : rows) d.push_feature(data::Point{0, 0}, {v, t});
  return d;
}

struct Styled {
  Dataset table;
  Renderer renderer{SingleRenderer{Symbol{rgb(0x102030), rgb(0x405060), 1, 10, {}}}};
  SymbolBy by;
  std::optional<MarkerRotation> rotation;
  std::vector<LineStroke> strokes;
  std::vector<FillLayer> fills;

  StyledLayer layer() const {
    return StyledLayer{&table, false, &renderer, &by, rotation ? &*rotation : nullptr, &strokes, &fills, {}};
  }
  StyleContext compile(double scale = 0) const { return SymbolBy::compile(layer(), scale > 0, scale); }
};

TEST(SymbolByOverrides, SizeWidthAndColours) {
  Styled s{points({{0.0, "255,0,0"}, {-5.0, "255,0,0,128"}, {1000.0, "navy"}, {20.0, "nonsense"}})};
  s.by.size = "v";
  s.by.stroke_width = "v - 3";
  s.by.fill = "t";
  auto ctx = s.compile();
  Symbol zero = symbology::feature_style(ctx, 0);
  EXPECT_EQ(zero.size, 0.0f);
  EXPECT_EQ(zero.fill, (Rgba{0, 0, 0, 0}));  // a point of size 0 draws nothing
  EXPECT_EQ(zero.stroke_width, 0.0f);
  EXPECT_EQ(symbology::feature_style(ctx, 1).fill.a, 0);
  Symbol big = symbology::feature_style(ctx, 2);
  EXPECT_EQ(big.size, 400.0f);
  EXPECT_EQ(big.stroke_width, 100.0f);
  EXPECT_EQ(big.fill, rgb(0x000080));
  Symbol plain = symbology::feature_style(ctx, 3);
  EXPECT_EQ(plain.size, 20.0f);
  EXPECT_EQ(plain.stroke_width, 17.0f);
  EXPECT_EQ(plain.fill, rgb(0x102030));  // no colour: the class fill stays

  // On a polygon layer a size of 0 is just stored.
  Styled poly{points({{0.0, "255,0,0"}}, GeometryKind::Polygon)};
  poly.by.size = "v";
  poly.by.fill = "t";
  Symbol p = symbology::feature_style(poly.compile(), 0);
  EXPECT_EQ(p.size, 0.0f);
  EXPECT_EQ(p.fill, rgb(0xFF0000));
}

TEST(SymbolByOverrides, OnlyTextIsAColourAndBadExpressionsAreDropped) {
  Styled s{points({{255.0, "255,0,0,128"}})};
  s.by.fill = "v";
  s.by.stroke = "t";
  auto ctx = s.compile();
  Symbol sym = symbology::feature_style(ctx, 0);
  EXPECT_EQ(sym.fill, rgb(0x102030));
  EXPECT_EQ(sym.stroke, (Rgba{255, 0, 0, 128}));

  Styled broken{points({{1.0, "x"}})};
  broken.by.size = "v +";
  broken.by.fill = "nosuchfield";
  auto bctx = broken.compile();
  EXPECT_FALSE(bctx.symbol_by);
  EXPECT_EQ(symbology::feature_style(bctx, 0), std::get<SingleRenderer>(broken.renderer.v).symbol);
}

TEST(SymbolByOverrides, CaseWithoutElseChangesOnlyNamedFeatures) {
  Styled s{points({{1.0, "a"}, {2.0, "b"}})};
  s.by.fill = "CASE WHEN v = 1 THEN '#ff0000' END";
  auto ctx = s.compile();
  EXPECT_EQ(symbology::feature_style(ctx, 0).fill, rgb(0xFF0000));
  EXPECT_EQ(symbology::feature_style(ctx, 1).fill, rgb(0x102030));
}

TEST(MarkerAngles, ExpressionThenRotationField) {
  Styled s{points({{-90.0, " 45 "}, {Value{}, "45"}})};
  s.by.angle = "v";
  s.rotation = MarkerRotation{"T", true};
  auto ctx = s.compile();
  EXPECT_EQ(symbology::marker_angle(ctx, 0), 270.0f);
  EXPECT_EQ(symbology::marker_angle(ctx, 1), -45.0f);  // null angle: the rotation field, counterclockwise
  EXPECT_EQ((MarkerRotation{"missing", false}.angle_for(s.table, 0)), 0.0f);
}

TEST(ScaledMarks, GrowWithTheSizeExpression) {
  Styled s{points({{20.0, ""}, {0.0, ""}})};
  s.by.size = "v";
  LineStroke mark;
  mark.offset = 2;
  mark.markers = LineMarkers{};
  mark.markers->size = 3;
  mark.markers->offset_along = 1;
  s.strokes = {mark};
  auto ctx = s.compile();
  auto scaled = SymbolBy::scaled_marks(ctx, 0, s.strokes);
  ASSERT_TRUE(scaled);
  EXPECT_EQ((*scaled)[0].offset, 4.0f);
  EXPECT_EQ((*scaled)[0].markers->size, 6.0f);
  EXPECT_EQ((*scaled)[0].markers->offset_along, 2.0f);
  EXPECT_TRUE(SymbolBy::scaled_marks(ctx, 1, s.strokes)->empty());
  std::get<SingleRenderer>(s.renderer.v).symbol.size = 0;
  EXPECT_FALSE(SymbolBy::scaled_marks(s.compile(), 0, s.strokes));
}

TEST(StyleLists, ClassListsFallBackToTheLayersOwn) {
  Styled s{points({{1.0, "a"}, {2.0, "b"}}, GeometryKind::Polyline)};
  UniqueRenderer u;
  u.field = "t";
  u.classes = {{"a", Symbol{}}, {"b", Symbol{}}};
  u.class_strokes["a"] = {LineStroke{}};
  s.renderer = Renderer{u};
  LineStroke own;
  own.offset = 3;
  s.strokes = {own};
  s.fills = {FillLayer{}};
  auto ctx = s.compile();
  auto [sym0, strokes0, fills0] = symbology::feature_style_full(ctx, 0);
  EXPECT_EQ(strokes0, &std::get<UniqueRenderer>(s.renderer.v).class_strokes.at("a"));
  EXPECT_EQ(fills0, &s.fills);
  auto [sym1, strokes1] = symbology::feature_style_with_strokes(ctx, 1);
  EXPECT_EQ(strokes1, &s.strokes);
}

TEST(StyleClassExpression, ClassesByExpressionAndScale) {
  Styled s{points({{1.0, "a"}, {5.0, "b"}})};
  UniqueRenderer u;
  u.expression = "CASE WHEN @map_scale > 1000 THEN 'far' WHEN v > 2 THEN 'big' END";
  u.classes = {{"big", Symbol{rgb(0x00FF00), {}, 0, 1, {}}}, {"far", Symbol{rgb(0x0000FF), {}, 0, 1, {}}}};
  u.other = Symbol{rgb(0xB0B0B0), {}, 0, 1, {}};
  s.renderer = Renderer{u};
  auto near = s.compile(500);
  EXPECT_EQ(symbology::feature_style(near, 0).fill, rgb(0xB0B0B0));
  EXPECT_EQ(symbology::feature_style(near, 1).fill, rgb(0x00FF00));
  EXPECT_EQ(symbology::feature_style(s.compile(5000), 0).fill, rgb(0x0000FF));
  std::get<UniqueRenderer>(s.renderer.v).expression = "v >";
  EXPECT_EQ(symbology::feature_style(s.compile(), 1).fill, rgb(0xB0B0B0));
}

TEST(GeometryKinds, ScansTheTable) {
  Dataset d("g", GeometryKind::Polygon, {});
  d.push_feature(std::nullopt, {});
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(symbology::table_has_geometry_kind(d, k));
  d.push_feature(data::MultiPolygon{}, {});
  EXPECT_TRUE(symbology::table_has_geometry_kind(d, 2));
  EXPECT_FALSE(symbology::table_has_geometry_kind(d, 1));
}

TEST(UniqueByExpression, BuildsBoundedClasses) {
  Dataset d("e", GeometryKind::Point, {Field{"v", FieldType::Integer, {}}});
  for (int i = 0; i < 10; ++i) d.push_feature(data::Point{0, 0}, {Value(int64_t{i})});
  auto b = Renderer::unique_values_for_expression(d, {}, " v * 10 ", Ramp(BuiltInRamp::Harbour), Symbol{}, 3);
  ASSERT_TRUE(b) << b.error();
  auto& u = std::get<UniqueRenderer>(b->renderer.v);
  EXPECT_EQ(u.expression, "v * 10");
  ASSERT_EQ(u.classes.size(), 3u);
  EXPECT_EQ(u.classes[2].first, "20");
  EXPECT_EQ(b->left_out, 7u);
  EXPECT_TRUE(b->numeric);
  EXPECT_EQ(b->renderer.class_of_feature(d, 1), ClassMatch::of(1));
  auto nulls = Renderer::unique_values_for_expression(d, {}, "NULL", Ramp(BuiltInRamp::Harbour), Symbol{}, 64);
  EXPECT_TRUE(std::get<UniqueRenderer>(nulls->renderer.v).classes.empty());
  EXPECT_EQ(nulls->left_out, 0u);
  EXPECT_EQ(Renderer::unique_values_for_expression(d, {}, std::string(10001, 'v'), Ramp(), Symbol{}, 64).error(),
            "the expression is longer than 10000 characters");
  EXPECT_FALSE(Renderer::unique_values_for_expression(d, {}, "v +", Ramp(), Symbol{}, 64));
  auto one = Renderer::unique_values_for_expression(d, {}, "v", Ramp(), Symbol{}, 0);
  EXPECT_EQ(std::get<UniqueRenderer>(one->renderer.v).classes.size(), 1u);
}

}  // namespace
}  // namespace tolvane::map
