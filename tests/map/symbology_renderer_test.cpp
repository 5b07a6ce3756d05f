#include <cmath>

#include <gtest/gtest.h>

#include "map/symbology/colour.hpp"
#include "map/symbology/renderer.hpp"

namespace tolvane::map {
namespace {

using data::Dataset;
using data::Field;
using data::FieldType;
using data::GeometryKind;
using data::Value;

Symbol base_symbol() { return Symbol{rgb(0x112233, 200), rgb(0x000000), 0.5f, 5.0f, {}}; }

// One feature per value of a single field "V" (type `ty`); every feature has a point geometry.
Dataset table_of(FieldType ty, std::vector<Value> values, GeometryKind kind = GeometryKind::Polygon) {
  Dataset d("t", kind, {Field{"Name", FieldType::Text, {}}, Field{"V", ty, {}}});
  for (auto& v : values) d.push_feature(data::Point{0, 0}, {Value("x"), std::move(v)});
  return d;
}

std::vector<std::string> class_values(const Renderer& r) {
  std::vector<std::string> out;
  for (auto& [v, s] : std::get<UniqueRenderer>(r.v).classes) out.push_back(v);
  return out;
}

TEST(GraduatedBuild, ErrorsAndClamps) {
  auto t = table_of(FieldType::Double, {1.0, 2.0, Value(" 3.5 "), Value("abc"), Value{}});
  Ramp ramp(BuiltInRamp::Greys);
  EXPECT_EQ(Renderer::graduated_for_field(t, {}, "nope", 3, ClassMethod::Quantile, ramp, base_symbol()).error(),
            "no field named 'nope'");
  EXPECT_EQ(Renderer::graduated_for_field(t, {}, "name", 3, ClassMethod::Quantile, ramp, base_symbol()).error(),
            "'name' is not a numeric field");
  EXPECT_EQ(Renderer::graduated_for_field(t, {0, 0, 0}, "v", 3, ClassMethod::Quantile, ramp, base_symbol()).error(),
            "'v' has no numeric values");
  auto r = Renderer::graduated_for_field(t, {}, "v", 20, ClassMethod::EqualInterval, ramp, base_symbol());
  ASSERT_TRUE(r) << r.error();
  auto& g = std::get<GraduatedRenderer>(r->v);
  EXPECT_EQ(g.field, "V");
  EXPECT_EQ(g.classes, 12u);
  EXPECT_EQ(g.min, 1.0);
  EXPECT_EQ(g.breaks.back(), 3.5);  // the text " 3.5 " reads as a number
  auto one = Renderer::graduated_for_field(t, {}, "V", 0, ClassMethod::EqualInterval, ramp, base_symbol());
  EXPECT_EQ(std::get<GraduatedRenderer>(one->v).breaks, std::vector<double>{3.5});
}

TEST(GraduatedBuild, ClassColoursFollowTheGeometryKind) {
  Ramp ramp(BuiltInRamp::Greys);
  Rgba c0 = ramp.categorical_color(0, 2);  // F4F4F4
  for (auto kind : {GeometryKind::Polygon, GeometryKind::Polyline, GeometryKind::Point}) {
    auto t = table_of(FieldType::Integer, {1, 2, 3, 4}, kind);
    auto r = Renderer::graduated_for_field(t, {}, "V", 2, ClassMethod::EqualInterval, ramp, base_symbol());
    const Symbol& s = std::get<GraduatedRenderer>(r->v).symbols[0];
    EXPECT_EQ(s.size, 5.0f);
    switch (kind) {
      case GeometryKind::Polygon:
        EXPECT_EQ(s.fill, rgb(0xF4F4F4, 200));
        EXPECT_EQ(s.stroke, rgb(0x929292));  // 244 x 0.6 = 146.4
        break;
      case GeometryKind::Polyline:
        EXPECT_EQ(s.fill, c0);
        EXPECT_EQ(s.stroke, c0);
        break;
      default:
        EXPECT_EQ(s.fill, c0);
        EXPECT_EQ(s.stroke, rgb(0x000000));
    }
  }
}

TEST(GraduatedBuild, ManualBreaks) {
  auto t = table_of(FieldType::Integer, {1, 35});
  Ramp ramp(BuiltInRamp::Ember);
  auto r = Renderer::graduated_from_breaks(t, {}, "V", {20, 10, 10, NAN}, ramp, base_symbol());
  ASSERT_TRUE(r);
  auto& g = std::get<GraduatedRenderer>(r->v);
  EXPECT_EQ(g.breaks, (std::vector<double>{10, 20, 35}));
  EXPECT_EQ(g.classes, 3u);
  EXPECT_EQ(g.method, ClassMethod::Manual);
  auto five = table_of(FieldType::Integer, {1, 5});
  EXPECT_EQ(std::get<GraduatedRenderer>(Renderer::graduated_from_breaks(five, {}, "V", {5}, ramp, base_symbol())->v).breaks.size(), 1u);
  EXPECT_EQ(Renderer::graduated_from_breaks(t, {}, "V", {NAN}, ramp, base_symbol()).error(),
            "manual breaks need at least one number");
  std::vector<double> many;
  for (int i = 1; i <= 13; ++i) many.push_back(i);
  EXPECT_EQ(Renderer::graduated_from_breaks(t, {}, "V", many, ramp, base_symbol()).error(),
            "14 classes; Graduated Colors takes at most 12");
}

TEST(GraduatedLookup, ClassesAndTheNoClassSymbol) {
  auto t = table_of(FieldType::Double, {1.0, 10.0, 50.0, Value{}, Value("n/a")});
  auto r = Renderer::graduated_from_breaks(t, {}, "V", {5, 10}, Ramp(BuiltInRamp::Ember), base_symbol());
  ASSERT_TRUE(r);
  std::get<GraduatedRenderer>(r->v).breaks = {5, 10};  // data changed after classing: 50 is above the last break
  EXPECT_EQ(r->class_of_feature(t, 0), ClassMatch::of(0));
  EXPECT_EQ(r->class_of_feature(t, 1), ClassMatch::of(1));
  EXPECT_EQ(r->class_of_feature(t, 2), ClassMatch::of(1));
  EXPECT_EQ(r->class_of_feature(t, 3), ClassMatch::none());
  EXPECT_EQ(r->class_of_feature(t, 4), ClassMatch::none());
  Symbol grey = r->feature_symbol(t, 4);
  const Symbol& first = std::get<GraduatedRenderer>(r->v).symbols[0];
  EXPECT_EQ(grey.fill, rgb(0xC8C8C8, 140));
  EXPECT_EQ(grey.stroke, first.stroke);
  EXPECT_EQ(grey.size, first.size);
}

TEST(UniqueBuild, OrderCountsAndColours) {
  Ramp ramp(BuiltInRamp::Harbour);
  auto numeric = table_of(FieldType::Text, {Value("10"), Value("9"), Value("100"), Value("9")});
  auto b = Renderer::unique_values_for_field(numeric, {}, "v", ramp, base_symbol());
  ASSERT_TRUE(b);
  EXPECT_EQ(class_values(b->renderer), (std::vector<std::string>{"9", "10", "100"}));
  EXPECT_TRUE(b->numeric);
  auto& u = std::get<UniqueRenderer>(b->renderer.v);
  EXPECT_EQ(u.field, "V");
  EXPECT_EQ(u.classes[0].second.fill, rgb(0x3B7DD8, 200));
  EXPECT_EQ(u.other.fill, rgb(0xB0B0B0, 200));
  EXPECT_EQ(u.other.stroke, rgb(0x6A6A6A));
  EXPECT_EQ(b->renderer.class_of_feature(numeric, 1), ClassMatch::of(0));

  auto mixed = table_of(FieldType::Text, {Value("10"), Value("9"), Value("A")});
  EXPECT_EQ(class_values(Renderer::unique_values_for_field(mixed, {}, "V", ramp, base_symbol())->renderer),
            (std::vector<std::string>{"10", "9", "A"}));
  EXPECT_EQ(Renderer::unique_values_for_field(mixed, {}, "W", ramp, base_symbol()).error(), "no field named 'W'");

  std::vector<Value> seventy;
  for (int i = 0; i < 70; ++i) seventy.emplace_back(int64_t{i});
  auto many = table_of(FieldType::Integer, seventy);
  many.features_mut()[69].geometry.reset();  // no geometry: not counted
  auto m = Renderer::unique_values_for_field(many, {}, "V", ramp, base_symbol());
  EXPECT_EQ(std::get<UniqueRenderer>(m->renderer.v).classes.size(), 64u);
  EXPECT_EQ(m->left_out, 5u);
}

TEST(UniqueEdits, RebuildKeepsHandEditsAndRecolourKeepsLabels) {
  auto t = table_of(FieldType::Text, {Value("a"), Value("b")}, GeometryKind::Point);
  Ramp ramp(BuiltInRamp::Harbour);
  auto first = Renderer::unique_values_for_field(t, {}, "V", ramp, base_symbol())->renderer;
  auto& u = std::get<UniqueRenderer>(first.v);
  u.class_labels["b"] = "Bee";
  u.classes[1].second.fill = rgb(0x123456);
  auto again = Renderer::unique_values_for_field(t, {}, "V", ramp, base_symbol())->renderer;
  again.keep_hand_edits(first, GeometryKind::Point);
  auto& a = std::get<UniqueRenderer>(again.v);
  EXPECT_EQ(a.class_labels.at("b"), "Bee");
  EXPECT_EQ(a.classes[1].second.fill, rgb(0x123456));
  EXPECT_EQ(a.classes[0].second.fill, rgb(0x3B7DD8));

  again.recolor(Ramp(BuiltInRamp::Greys), GeometryKind::Point);
  EXPECT_EQ(a.classes[1].second.fill, rgb(0x222222));
  EXPECT_EQ(a.class_labels.at("b"), "Bee");
  EXPECT_EQ(again.unique_class_label("b"), "Bee");
  EXPECT_EQ(again.unique_class_label("a"), "a");
}

TEST(GraduatedEdits, ChangedBreaksDropHandEdits) {
  auto t = table_of(FieldType::Integer, {1, 10, 20});
  Ramp ramp(BuiltInRamp::Ember);
  auto first = *Renderer::graduated_from_breaks(t, {}, "V", {5, 20}, ramp, base_symbol());
  std::get<GraduatedRenderer>(first.v).class_labels[0] = "low";
  auto same = *Renderer::graduated_from_breaks(t, {}, "V", {5, 20}, ramp, base_symbol());
  same.keep_hand_edits(first, GeometryKind::Polygon);
  EXPECT_EQ(std::get<GraduatedRenderer>(same.v).class_labels.at(0), "low");
  auto moved = *Renderer::graduated_from_breaks(t, {}, "V", {6, 20}, ramp, base_symbol());
  moved.keep_hand_edits(first, GeometryKind::Polygon);
  EXPECT_TRUE(std::get<GraduatedRenderer>(moved.v).class_labels.empty());
}

TEST(HandColours, PolygonOutlineFollowsAHandSetFill) {
  Symbol fresh{rgb(0xF4F4F4, 200), rgb(0x929292), 1, 0, {}};
  Symbol earlier{rgb(0x646464, 90), rgb(0x3C3C3C), 1, 0, {}};  // hand-set fill, derived outline
  auto s = Symbol::keep_hand_colours(fresh, earlier, rgb(0xF4F4F4), GeometryKind::Polygon);
  EXPECT_EQ(s.fill, rgb(0x646464, 90));
  EXPECT_EQ(s.stroke, rgb(0x3C3C3C));
  earlier = Symbol{rgb(0xF4F4F4, 90), rgb(0xFF0000), 1, 0, {}};  // only alpha and outline set by hand
  s = Symbol::keep_hand_colours(fresh, earlier, rgb(0xF4F4F4), GeometryKind::Polygon);
  EXPECT_EQ(s.fill, rgb(0xF4F4F4, 90));
  EXPECT_EQ(s.stroke, rgb(0xFF0000));
}

TEST(Legend, CompactNumbers) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {999949999, "999.9M"}, {999950000, "1.0B"}, {999499, "999K"}, {999500, "1.0M"},
      {9999.4, "9999"},      {12.0, "12"},        {0.5, "0.50"},    {3.14159, "3.14"},
      {12345, "12K"},        {-2.5, "-2.50"},     {2.5e9, "2.5B"},  {250, "250"},
  };
  for (const auto& c : cases) EXPECT_EQ(symbology::compact_number(c.x), c.want) << c.x;
}

TEST(Legend, EntriesOfEachRenderer) {
  auto t = table_of(FieldType::Integer, {2, 35});
  auto g = *Renderer::graduated_from_breaks(t, {}, "V", {10, 20, 35}, Ramp(BuiltInRamp::Ember), base_symbol());
  std::vector<std::string> labels;
  for (auto& row : g.legend_entries()) labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"2 \u2013 10", "10 \u2013 20", "20 \u2013 35"}));

  auto p = *Renderer::proportional_for_field(t, {}, "V", Symbol{});
  auto rows = p.legend_entries();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].symbol.size, 4.0f);
  EXPECT_NEAR(rows[1].symbol.size, 20.968f, 1e-4);
  EXPECT_EQ(rows[2].symbol.size, 28.0f);
  EXPECT_EQ(rows[1].label, "18.50");
  EXPECT_TRUE(Renderer{SingleRenderer{}}.legend_entries().empty());
}

TEST(Legend, RowsListOnlyUsedClassesAndAVisibleOther) {
  auto t = table_of(FieldType::Text, {Value("a"), Value("b"), Value("c"), Value("d"), Value("e")});
  auto r = Renderer::unique_values_for_field(t, {}, "V", Ramp(BuiltInRamp::Harbour), base_symbol())->renderer;
  auto used = table_of(FieldType::Text, {Value("b"), Value("d"), Value("b")});
  auto rows = r.legend_rows(used, {}, false, 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "b");
  EXPECT_EQ(rows[1].label, "d");
  auto with_other = table_of(FieldType::Text, {Value("b"), Value("zzz")});
  rows = r.legend_rows(with_other, {}, false, 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[1].other);
  EXPECT_EQ(rows[1].label, "<all other values>");
  // A fully transparent other-values class is left out even when used.
  auto& u = std::get<UniqueRenderer>(r.v);
  u.other.fill.a = 0;
  u.other.stroke.a = 0;
  EXPECT_EQ(r.legend_rows(with_other, {}, false, 0).size(), 1u);
  // The mask leaves the "zzz" feature out.
  u.other.fill.a = 255;
  EXPECT_EQ(r.legend_rows(with_other, {1, 0}, false, 0).size(), 1u);
}

TEST(Legend, UniqueDisplayOrder) {
  UniqueRenderer u;
  for (const char* v : {"10", "9", "<Null>", "100"}) u.classes.emplace_back(v, Symbol{});
  u.class_labels["100"] = "Hundred";
  Renderer r{u};
  EXPECT_EQ(r.unique_display_order(), (std::vector<size_t>{1, 0, 3, 2}));
  UniqueRenderer w;
  for (const char* v : {"b", "\xC3\x89t\xC3\xA9", "A", "c"}) w.classes.emplace_back(v, Symbol{});
  w.class_labels["c"] = "a2";
  EXPECT_EQ(Renderer{w}.unique_display_order(), (std::vector<size_t>{2, 3, 0, 1}));
}

TEST(Proportional, BuildAndSizes) {
  auto t = table_of(FieldType::Double, {0.0, 100.0, 25.0, Value{}});
  EXPECT_EQ(Renderer::proportional_for_field(t, {}, "Name", Symbol{}).error(), "'Name' is not a numeric field");
  EXPECT_EQ(Renderer::proportional_for_field(t, {0, 0, 0, 0}, "V", Symbol{}).error(), "'V' has no numeric values");
  auto r = *Renderer::proportional_for_field(t, {}, "v", Symbol{});
  auto& p = std::get<ProportionalRenderer>(r.v);
  EXPECT_EQ(p.base.size, 6.0f);
  EXPECT_EQ(p.field, "V");
  EXPECT_EQ(std::get<ProportionalRenderer>(Renderer::proportional_for_field(t, {}, "V", Symbol{{}, {}, 0, 3, {}})->v).base.size, 3.0f);
  EXPECT_EQ(r.feature_symbol(t, 0).size, 4.0f);
  EXPECT_EQ(r.feature_symbol(t, 1).size, 28.0f);
  EXPECT_EQ(r.feature_symbol(t, 2).size, 16.0f);  // sqrt(0.25) = 0.5
  EXPECT_EQ(r.feature_symbol(t, 3).size, 6.0f);   // no number: the base symbol
  auto single = table_of(FieldType::Double, {7.0});
  auto s = *Renderer::proportional_for_field(single, {}, "V", Symbol{});
  EXPECT_NEAR(s.feature_symbol(single, 0).size, 4 + 24 * std::sqrt(0.5), 1e-5);
}

TEST(ClassStrokes, KeysAndLimits) {
  auto t = table_of(FieldType::Integer, {1, 2, 3});
  auto g = *Renderer::graduated_for_field(t, {}, "V", 3, ClassMethod::EqualInterval, Ramp(BuiltInRamp::Ember), base_symbol());
  EXPECT_EQ(g.set_class_strokes({ClassKey::Kind::Index, 0, ""}, std::vector<LineStroke>(17)).error(), "at most 16 strokes");
  EXPECT_EQ(g.set_class_strokes({ClassKey::Kind::Index, 5, ""}, {LineStroke{}}).error(),
            "no class 5: this renderer has 3 (0 to 2)");
  EXPECT_EQ(g.set_class_strokes({ClassKey::Kind::Value, 0, "x"}, {}).error(),
            "Graduated Colors classes are numbered from 0, the lowest");
  LineStroke wide;
  wide.width = 80;
  ASSERT_TRUE(g.set_class_strokes({ClassKey::Kind::Index, 1, ""}, {wide}));
  auto [sym, strokes] = g.class_symbol_and_strokes(t, 1);
  ASSERT_NE(strokes, nullptr);
  EXPECT_EQ((*strokes)[0].width, 50.0f);
  EXPECT_EQ(g.class_strokes_of_feature(t, 0), nullptr);

  auto u = Renderer::unique_values_for_field(t, {}, "V", Ramp(BuiltInRamp::Ember), base_symbol())->renderer;
  EXPECT_EQ(u.set_class_strokes({ClassKey::Kind::Value, 0, "9"}, {}).error(), "no class with the value '9'");
  EXPECT_EQ(u.set_class_strokes({ClassKey::Kind::Index, 0, ""}, {}).error(),
            "Unique Values classes are named by their value, not by number");
  EXPECT_EQ(Renderer{SingleRenderer{}}.set_class_strokes({}, {}).error(),
            "only Unique Values and Graduated Colors have classes to style");
}

TEST(RepresentativeSymbol, PerRenderer) {
  Symbol want{rgb(0x4A90D9, 170), rgb(0x2C5682), 0.7f, 0, {}};
  EXPECT_EQ(Renderer{GraduatedRenderer{}}.representative_symbol(), want);
  UniqueRenderer u;
  u.other.size = 9;
  EXPECT_EQ(Renderer{u}.representative_symbol().size, 9.0f);
}

TEST(ClassEdit, PolygonColourRulesAndLabels) {
  auto t = table_of(FieldType::Text, {Value("a")});
  auto r = Renderer::unique_values_for_field(t, {}, "V", Ramp(BuiltInRamp::Ember), base_symbol())->renderer;
  auto& u = std::get<UniqueRenderer>(r.v);
  u.classes[0].second.fill.a = 100;
  auto row = r.style_class({ClassKey::Kind::Value, 0, "a"}, {std::nullopt, rgb(0x336699), true, std::nullopt}, GeometryKind::Polygon);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->symbol.fill, rgb(0x336699, 150));
  EXPECT_EQ(row->symbol.stroke, rgb(0x1F3D5C));
  u.classes[0].second.fill.a = 200;
  row = r.style_class({ClassKey::Kind::Value, 0, "a"}, {std::nullopt, rgb(0x336699), true, std::nullopt}, GeometryKind::Polygon);
  EXPECT_EQ(row->symbol.fill.a, 200);
  row = r.style_class({ClassKey::Kind::Value, 0, "a"}, {std::string(" Ay\t"), rgb(0x336699, 128), false, std::nullopt}, GeometryKind::Polygon);
  EXPECT_EQ(row->symbol.fill, rgb(0x336699, 128));
  EXPECT_EQ(row->symbol.stroke, rgb(0x1F3D5C, 128));
  EXPECT_EQ(row->label, "Ay");
  row = r.style_class({ClassKey::Kind::Value, 0, "a"}, {std::string("a"), std::nullopt, false, std::nullopt}, GeometryKind::Polygon);
  EXPECT_TRUE(u.class_labels.empty());
  row = r.style_class({ClassKey::Kind::Other, 0, ""}, {std::string("<all other values>"), std::nullopt, false, std::nullopt}, GeometryKind::Polygon);
  EXPECT_TRUE(row->other);
  EXPECT_FALSE(u.other_label);

  auto numbers = table_of(FieldType::Integer, {2, 10});
  auto g = *Renderer::graduated_from_breaks(numbers, {}, "V", {10}, Ramp(BuiltInRamp::Ember), base_symbol());
  EXPECT_EQ(g.style_class({ClassKey::Kind::Index, 0, ""}, {std::string("2 \u2013 10"), std::nullopt, false, std::nullopt}, GeometryKind::Polygon)->label, "2 \u2013 10");
  EXPECT_TRUE(std::get<GraduatedRenderer>(g.v).class_labels.empty());
  EXPECT_EQ(g.set_class_fills({ClassKey::Kind::Index, 0, ""}, std::vector<FillLayer>(9)).error(), "at most 8 fills");
  ASSERT_TRUE(g.set_class_fills({ClassKey::Kind::Index, 0, ""}, {FillLayer{}}));
  EXPECT_EQ(g.class_fills_of_feature(table_of(FieldType::Integer, {3}), 0)->size(), 1u);
  ASSERT_TRUE(g.set_class_fills({ClassKey::Kind::Index, 0, ""}, {}));
  EXPECT_TRUE(std::get<GraduatedRenderer>(g.v).class_fills.empty());
}

}  // namespace
}  // namespace tolvane::map
