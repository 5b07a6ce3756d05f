#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "data/dataset.hpp"
#include "data/query/evaluate.hpp"
#include "data/query/text_ops.hpp"

namespace tolvane::data::query {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Feature 0: name Paris, pop 5, nan NaN, big INT64_MAX, ntext '5', nul Null,
// min INT64_MIN, long 40000 letters a.
Dataset sample() {
  Dataset ds("t", GeometryKind::Table,
             {{"name", FieldType::Text, {}},
              {"pop", FieldType::Integer, {}},
              {"nan", FieldType::Double, {}},
              {"big", FieldType::Integer, {}},
              {"ntext", FieldType::Text, {}},
              {"nul", FieldType::Integer, {}},
              {"min", FieldType::Integer, {}},
              {"long", FieldType::Text, {}}});
  ds.push_feature(std::nullopt,
                  {"Paris", int64_t{5}, kNaN, INT64_MAX, "5", Value(), INT64_MIN, std::string(40000, 'a')});
  return ds;
}

Value eval(std::string_view text, std::optional<double> scale = std::nullopt) {
  auto ds = sample();
  auto e = parse_expression(text, ds);
  EXPECT_TRUE(e) << text.substr(0, 80) << ": " << (e ? "" : e.error().substr(0, 80));
  if (!e) return Value("<error>");
  return eval_value(*e, ds, 0, scale);
}

Truth test(std::string_view text) {
  auto ds = sample();
  auto e = parse_expression(text, ds);
  EXPECT_TRUE(e) << text.substr(0, 80) << ": " << (e ? "" : e.error().substr(0, 80));
  if (!e) return Truth::Unknown;
  std::optional<double> no_scale;
  return test_predicate(EvalContext{ds, no_scale, 0}, *e);
}

constexpr Truth T = Truth::True, F = Truth::False, U = Truth::Unknown;

TEST(ExpressionEval, ThreeValuedConditions) {
  struct Case {
    std::string_view text;
    Truth want;
  } cases[] = {
      {"nul > 100", U},
      {"NOT nul > 100", U},
      {"nul IS NULL", T},
      {"nan IS NULL", F},
      {"nul > 1 AND pop = 3", F},
      {"nul > 1 AND pop = 5", U},
      {"nul > 1 OR pop = 5", T},
      {"nul > 1 OR pop = 6", U},
      {"'12' = 12", T},
      {"'12' < 100", T},
      {"'10' < '9'", T},
      {"name = 'paris'", T},
      {"TRUE = 1", T},
      {"TRUE = 'True'", T},
      {"'\xC3\x89' = '\xC3\xA9'", F},
      {"'\xC3\x89' <= '\xC3\xA9'", T},
      {"'\xC3\x89' >= '\xC3\xA9'", T},
      {"9007199254740993 <= 9007199254740992", T},
      {"9007199254740993 >= 9007199254740992", T},
      {"'10' = '10.0'", F},
      {"0.1 = '0.1'", T},
      {"2 IN (1, NULL)", F},
      {"2 NOT IN (1, NULL)", T},
      {"NULL IN (1, 2)", U},
      {"pop IN ('5', 7)", T},
      {"nul IN (1, 2)", U},
      {"5 BETWEEN 1 AND NULL", U},
      {"5 BETWEEN 6 AND NULL", F},
      {"5 NOT BETWEEN 6 AND NULL", T},
      {"pop BETWEEN 1 AND 5", T},
      {"0", F},
      {"0.5", T},
      {"'false'", T},
      {"''", F},
      {"NULL", U},
      {"nan", U},
      {"-0.0", F},
      {"name LIKE 'p%'", T},
      {"name NOT LIKE 'p%'", F},
      {"'PARIS' LIKE '%is'", T},
      {"name LIKE 'p_r_s'", T},
      {"name LIKE 'p_s'", F},
      {"nul LIKE '%'", U},
      {"5 LIKE '5'", T},
      {"$scale > 0", U},
  };
  for (const auto& c : cases) EXPECT_EQ(test(c.text), c.want) << c.text;
}

TEST(ExpressionEval, LongLikePatternNeverMatches) {
  // 10002 characters, more than an expression text may hold.
  std::string pattern = "replace('" + std::string(5001, '%') + "', '%', '%%')";
  EXPECT_EQ(test("name LIKE " + pattern), F);
  EXPECT_EQ(test("name NOT LIKE " + pattern), T);
}

TEST(ExpressionEval, Values) {
  struct Case {
    std::string_view text;
    Value want;
  } cases[] = {
      {"7 / 2", 3.5},
      {"6 / 3", 2.0},
      {"7 % 0", Value()},
      {"7 / 0", Value()},
      {"7.0 / 0.0", Value()},
      {"-7 % 3", int64_t{-1}},
      {"7 % -3", int64_t{1}},
      {"7.5 % 2", 1.5},
      {"-7.5 % 2", -1.5},
      {"min % -1", Value()},
      {"big + 1", 9223372036854775808.0},
      {"2 ^ 0.5", 1.4142135623730951},
      {"2 ^ 3", 8.0},
      {"2 ^ 3 ^ 2", 512.0},
      {"-2 ^ 2", -4.0},
      {"10 ^ 400", Value()},
      {"(-8) ^ (1/3)", Value()},
      {"'12' + 1", 13.0},
      {"name + ' km'", "Paris km"},
      {"'a' - 1", Value()},
      {"NULL + 'a'", Value()},
      {"TRUE + TRUE", 2.0},
      {"nan + 1", "NaN1"},
      {"1 + 2 + 'a'", "3a"},
      {"'a' + 1 + 2", "a12"},
      {"-ntext", -5.0},
      {"-name", Value()},
      {"'a' || NULL || 'b'", Value()},
      {"1 || 2.5", "12.5"},
      {"'' || ''", ""},
      {"pop > 1", true},
      {"nul > 1", Value()},
      {"CASE WHEN NULL THEN 1 ELSE 2 END", int64_t{2}},
      {"CASE pop WHEN NULL THEN 1 END", Value()},
      {"CASE 'A' WHEN 'a' THEN 1 END", int64_t{1}},
      {"CASE pop WHEN 4 THEN 'four' WHEN 5 THEN 'five' ELSE 'other' END", "five"},
      {"CASE WHEN pop > 9 THEN 1 END", Value()},
      {"@row_number", int64_t{1}},
      {"$id", int64_t{1}},
      {"$scale", Value()},
      {"name", "Paris"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.text), c.want) << c.text;
  EXPECT_EQ(eval("@map_scale", 25000.0), Value(25000.0));
}

TEST(ExpressionEval, TextJoinsAreCut) {
  Value v = eval("long || long");
  ASSERT_TRUE(v.as_text());
  EXPECT_EQ(v.as_text()->size(), kTextLimit);
  v = eval("long + long");
  EXPECT_EQ(v.as_text()->size(), kTextLimit);
}

TEST(ExpressionEval, OutOfRangePositionsReadNull) {
  auto ds = sample();
  auto e = parse_expression("name", ds);
  std::optional<double> none;
  EXPECT_TRUE(eval_expression(EvalContext{ds, none, 7}, *e)->is_null());
  auto id = parse_expression("$id", ds);
  EXPECT_TRUE(eval_expression(EvalContext{ds, none, 7}, *id)->is_null());
}

TEST(ExpressionEval, FeatureIdAboveSignedRangeIsNull) {
  auto ds = sample();
  ds.features_mut()[0].id = uint64_t{1} << 63;
  auto e = parse_expression("$id", ds);
  EXPECT_TRUE(eval_value(*e, ds, 0, std::nullopt).is_null());
}

TEST(ExpressionEval, Measures) {
  Dataset ds("p", GeometryKind::Polygon, {});
  // About 1.58 km by 1.58 km near the equator: ~2.5 km2.
  double d = 0.0142;
  ds.push_feature(MultiPolygon{{{{{0, 0}, {d, 0}, {d, d}, {0, d}, {0, 0}}}}}, {});
  ds.push_feature(MultiPolygon{{{{{0, 0}, {500, 0}, {500, 50}, {0, 0}}}}}, {});  // metres, not degrees
  ds.push_feature(std::nullopt, {});
  auto km2 = parse_expression("area('km2')", ds);
  ASSERT_TRUE(km2);
  Value v = eval_value(*km2, ds, 0, std::nullopt);
  ASSERT_TRUE(v.as_float());
  EXPECT_NEAR(*v.as_float(), 2.49, 0.02);
  auto m2 = parse_expression("$area", ds);
  EXPECT_NEAR(*eval_value(*m2, ds, 0, std::nullopt).as_float(), *v.as_float() * 1e6, 1e-3);
  EXPECT_TRUE(eval_value(*m2, ds, 1, std::nullopt).is_null());
  EXPECT_TRUE(eval_value(*m2, ds, 2, std::nullopt).is_null());
}

TEST(ExpressionEntry, MatchingRowsAndOwnedValues) {
  Dataset ds("t", GeometryKind::Table, {{"pop", FieldType::Integer, {}}, {"name", FieldType::Text, {}}});
  EXPECT_EQ(matching_rows("pop > 1", ds).value(), std::vector<uint64_t>{});
  ds.push_feature(std::nullopt, {int64_t{5}, "a"});
  ds.push_feature(std::nullopt, {Value(), "b"});
  ds.push_feature(std::nullopt, {int64_t{9}, "c"});
  EXPECT_EQ(matching_rows("pop > 1", ds).value(), (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(matching_rows("pop < 0 OR pop IS NULL", ds).value(), (std::vector<uint64_t>{1}));
  EXPECT_EQ(matching_rows("pop >", ds).error(), "expected a value, found the end");

  auto e = parse_expression("name", ds);
  Value v = eval_value(*e, ds, 0, std::nullopt);
  ds.features_mut()[0].attrs[1] = "changed";
  EXPECT_EQ(v, Value("a"));
}

TEST(TextOps, LikeMatch) {
  struct Case {
    std::string_view text, pattern;
    LikeResult want;
  } cases[] = {
      {"", "", LikeResult::Match},
      {"", "%%", LikeResult::Match},
      {"", "_", LikeResult::NoMatch},
      {"abc", "%", LikeResult::Match},
      {"a", "a_", LikeResult::NoMatch},
      {"x\xF0\x9F\x98\x80y", "x_y", LikeResult::Match},
      {"Stra\xC3\x9F" "e", "STRA%", LikeResult::Match},
      {"abcabc", "%c%c", LikeResult::Match},
      {"abcabd", "%c%c", LikeResult::NoMatch},
  };
  for (const auto& c : cases) EXPECT_EQ(like_match(c.text, c.pattern), c.want) << c.text << " / " << c.pattern;

  std::string text(100000, 'a');
  std::string pattern = "%" + std::string(199, 'a') + "b";
  EXPECT_EQ(like_match(text, pattern), LikeResult::BudgetExhausted);
}

TEST(TextOps, EqualityCutAndReplace) {
  EXPECT_TRUE(values_equal("12", int64_t{12}));
  EXPECT_FALSE(values_equal("10", "10.0"));
  EXPECT_TRUE(values_equal("Paris", "paris"));
  EXPECT_TRUE(values_equal(true, "True"));
  EXPECT_TRUE(values_equal(0.0, -0.0));
  EXPECT_FALSE(values_equal(kNaN, kNaN) && false);

  EXPECT_EQ(cap_text(std::string(65536, 'a')).size(), 65536u);
  EXPECT_EQ(cap_text(std::string(65537, 'a')).size(), 65536u);
  std::string spanning(65535, 'a');
  spanning += "\xE2\x82\xAC";  // bytes 65535..65537
  EXPECT_EQ(cap_text(spanning).size(), 65535u);

  EXPECT_EQ(replace_capped("abc", "", "x"), "abc");
  EXPECT_EQ(replace_capped("aaa", "a", "bb"), "bbbbbb");
  EXPECT_EQ(replace_capped(std::string(1000, 'a'), "a", std::string(1000, 'z')).size(), 65536u);
}

}  // namespace
}  // namespace tolvane::data::query
