#include <cmath>

#include <gtest/gtest.h>

#include "map/symbology/label_by.hpp"
#include "map/symbology/labels.hpp"

namespace tolvane::map {
namespace {

using data::Dataset;
using data::Field;
using data::FieldType;
using data::GeometryKind;
using data::Value;

Dataset table(std::vector<Field> fields) { return Dataset("l", GeometryKind::Point, std::move(fields)); }

TEST(LabelDefaults, LabelFieldChoice) {
  EXPECT_EQ(labels::default_label_field(table({{"id", FieldType::Integer, {}}, {"Country", FieldType::Text, {}},
                                                {"NAME_EN", FieldType::Text, {}}})),
            "NAME_EN");
  EXPECT_EQ(labels::default_label_field(table({{"id", FieldType::Integer, {}}, {"Country", FieldType::Text, {}}})),
            "Country");
  EXPECT_EQ(labels::default_label_field(table({{"id", FieldType::Integer, {}}})), "");
  auto c = LabelClass::default_for_table(table({{"name", FieldType::Text, {}}}));
  EXPECT_EQ(c.name, "Default");
  EXPECT_EQ(c.size, 10.0f);
  EXPECT_EQ(c.color, (Rgba{0x2B, 0x2B, 0x2B, 255}));
  EXPECT_TRUE(c.halo && c.visible);
}

TEST(LabelNormalize, NamesTrimmedUniqueAndLimited) {
  Labeling l;
  l.base.name = "   ";
  LabelClass dflt;
  dflt.name = "default";
  LabelClass long_name;
  long_name.name = std::string(150, 'x');
  l.classes = {dflt, long_name};
  for (int i = 0; i < 70; ++i) {
    LabelClass c;
    c.name = "c" + std::to_string(i % 68);  // two duplicates
    l.classes.push_back(c);
  }
  auto n = labels::normalize_label_classes(l);
  EXPECT_EQ(n.base.name, "Default");
  ASSERT_EQ(n.classes.size(), 64u);
  EXPECT_EQ(n.classes[0].name, std::string(100, 'x'));
  EXPECT_EQ(n.classes[63].name, "c62");
  EXPECT_EQ(n.class_by_name(" DEFAULT "), &n.base);
  EXPECT_EQ(n.find_class("C5"), &n.classes[6]);
  EXPECT_EQ(n.class_by_name("nope"), nullptr);
}

TEST(LabelCleaning, FontAndWrapTexts) {
  EXPECT_EQ(labels::clean_wrap_char("\n"), std::nullopt);
  EXPECT_EQ(labels::clean_wrap_char("abcdefghij"), "abcdefgh");
  EXPECT_EQ(labels::clean_wrap_char("  "), "  ");
  EXPECT_EQ(text::truncate_label("  a  "), "a");
  auto bg = LabelBackground::clamp(LabelBackground{{-1, NAN}, 20, 60, {}, {}});
  EXPECT_EQ(bg.padding, (std::array<float, 2>{0, 0}));
  EXPECT_EQ(bg.stroke_width, 10.0f);
  EXPECT_EQ(bg.radius, 50.0f);
}

TEST(LabelWrap, ByCharacterAndWidth) {
  LabelClass c;
  c.wrap_char = "|";
  EXPECT_EQ(c.wrap_text("A|B"), "A\nB");
  c.wrap_char.reset();
  c.wrap_length = 10;
  EXPECT_EQ(c.wrap_text("the quick brown fox jumps"), "the quick\nbrown fox\njumps");
  EXPECT_EQ(c.wrap_text("abcdefghijklmno x"), "abcdefghijklmno\nx");
  EXPECT_EQ(c.wrap_text("short\nthe quick brown"), "short\nthe quick\nbrown");
}

TEST(LabelFit, PointsClassesWithoutAUsableFieldAtTheChosenField) {
  auto t = table({{"pop", FieldType::Integer, {}}, {"Name", FieldType::Text, {}}});
  Labeling l;
  l.base.field = "deleted";
  LabelClass gone, expr, fine;
  gone.field = "deleted";
  expr.field = "deleted";
  expr.by.text = "pop * 2";
  fine.field = "POP";
  l.classes = {gone, expr, fine};
  l.fit_to_fields(t);
  EXPECT_EQ(l.classes[0].field, "Name");
  EXPECT_EQ(l.classes[1].field, "deleted");
  EXPECT_EQ(l.classes[2].field, "POP");
  EXPECT_EQ(l.base.field, "deleted");  // the default class's own field is not changed here
  l.base.where = "pop > 1";
  l.enabled = true;
  l.reset_for_table(t);
  EXPECT_FALSE(l.enabled);
  EXPECT_EQ(l.base.field, "Name");
  EXPECT_EQ(l.base.where, "pop > 1");
}

TEST(LabelByExpression, TextSizeColourAngle) {
  auto t = table({{"n", FieldType::Double, {}}, {"s", FieldType::Text, {}}});
  t.push_feature(std::nullopt, {Value(2.0), Value(" 12 ")});
  t.push_feature(std::nullopt, {Value(100.0), Value("   ")});
  t.push_feature(std::nullopt, {Value(3.5), Value(std::string(1500, 'a'))});
  t.push_feature(std::nullopt, {Value(-45.0), Value{}});
  LabelBy by;
  EXPECT_FALSE(label_by::compile(by, t, true, 1000));
  by.text = "s";
  by.size = "n";
  by.angle = "n";
  by.color = "n";
  auto c = label_by::compile(by, t, true, 1000);
  ASSERT_TRUE(c);
  EXPECT_EQ(label_by::size_for(*c, t, 0), 4.0f);
  EXPECT_EQ(label_by::size_for(*c, t, 1), 72.0f);
  EXPECT_EQ(label_by::angle_for(*c, t, 3), 315.0f);
  EXPECT_EQ(label_by::color_for(*c, t, 0), std::nullopt);
  EXPECT_EQ(label_by::label_text(*c, t, 0).text, " 12 ");
  EXPECT_EQ(label_by::label_text(*c, t, 1).kind, LabelText::Kind::NoLabel);
  auto cut = label_by::label_text(*c, t, 2);
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.text.size(), 1000u);
  EXPECT_EQ(label_by::label_text(*c, t, 3).kind, LabelText::Kind::NoLabel);

  LabelBy num;
  num.text = "n";
  num.size = "s";
  auto cn = label_by::compile(num, t, false, 0);
  EXPECT_EQ(label_by::text_for(*cn, t, 2), "3.5");
  EXPECT_EQ(label_by::size_for(*cn, t, 0), 12.0f);
  LabelBy only_bad;
  only_bad.text = "n +";
  EXPECT_FALSE(label_by::compile(only_bad, t, false, 0));
  LabelBy size_only;
  size_only.size = "n";
  EXPECT_EQ(label_by::label_text(*label_by::compile(size_only, t, false, 0), t, 0).kind,
            LabelText::Kind::NoExpression);
}

}  // namespace
}  // namespace tolvane::map
