#include <string>

#include <gtest/gtest.h>

#include "data/dataset.hpp"
#include "data/query/expression.hpp"

namespace tolvane::data::query {
namespace {

using K = Expression::Kind;

Dataset table(GeometryKind kind = GeometryKind::Table) {
  return Dataset("t", kind,
                 {{"name", FieldType::Text, {}},
                  {"pop", FieldType::Integer, {}},
                  {"x", FieldType::Double, {}},
                  {"y", FieldType::Double, {}},
                  {"Pop Est", FieldType::Integer, {}},
                  {"OR", FieldType::Integer, {}},
                  {"null", FieldType::Integer, {}}});
}

std::string error_of(std::string_view text, GeometryKind kind = GeometryKind::Table) {
  auto ds = table(kind);
  auto r = parse_expression(text, ds);
  return r ? std::string("<parsed>") : r.error();
}

Expression parsed(std::string_view text, GeometryKind kind = GeometryKind::Table) {
  auto ds = table(kind);
  auto r = parse_expression(text, ds);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
  return r ? std::move(*r) : Expression{};
}

std::string nested(int n, std::string_view open, std::string_view inner, std::string_view close) {
  std::string s;
  for (int i = 0; i < n; ++i) s += open;
  s += inner;
  for (int i = 0; i < n; ++i) s += close;
  return s;
}

std::string joined(int n, std::string_view term, std::string_view sep) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += sep;
    s += term;
  }
  return s;
}

TEST(ExpressionParse, ErrorTexts) {
  struct Case {
    std::string text;
    std::string want;
    GeometryKind kind = GeometryKind::Table;
  } cases[] = {
      {std::string(10001, 'a'), "the expression is too long"},
      {"name = 'abc", "unterminated quote"},
      {"\"name", "unterminated quote"},
      {"name = !x", "unexpected '!'"},
      {"pop !", "unexpected '!'"},
      {"1.2.3", "bad number '1.2.3'"},
      {". + 1", "bad number '.'"},
      {"$ + 1", "unexpected '$'"},
      {"a | b", "unexpected '|'"},
      {"pop # 1", "unexpected '#'"},
      {"", "the expression is empty"},
      {" \t\u00A0", "the expression is empty"},
      {nested(64, "(", "1", ")"), "the expression is nested too deeply"},
      {joined(257, "pop = 1", " OR "), "the expression has too many terms"},
      {joined(257, "1", " + "), "the expression has too many terms"},
      {joined(257, "'a'", " || "), "the expression has too many terms"},
      {"pop IS 5", "expected NULL after IS"},
      {"pop NOT 5", "expected LIKE, IN or BETWEEN after NOT"},
      {"pop IN 5", "expected '(' after IN, found 5"},
      {"pop IN", "expected '(' after IN, found the end"},
      {"pop IN (1 2)", "expected ',' or ')', found 2"},
      {"pop IN ()", "expected a value, found ')'"},
      {"pop BETWEEN 1 OR 2", "expected AND after BETWEEN \xE2\x80\xA6"},
      {"frob(1)", "unknown function 'frob'"},
      {"concat(" + joined(33, "1", ",") + ")", "concat has too many arguments"},
      {"abs()", "abs takes 1 argument"},
      {"IF(1)", "if takes 2 to 3 arguments"},
      {"coalesce()", "coalesce takes 1 or more arguments"},
      {"pi(1)", "pi takes 0 arguments"},
      {"area(5)", "area measures the feature's own geometry: its argument is a unit as text, such as 'ha'",
       GeometryKind::Polygon},
      {"line_length(name)",
       "line_length measures the feature's own geometry: its argument is a unit as text, such as 'km'",
       GeometryKind::Polyline},
      {"area('acre')", "area has no unit 'acre': use one of m2, km2, ha, ac, ft2, mi2", GeometryKind::Polygon},
      {"perimeter('km2')", "perimeter has no unit 'km2': use one of m, km, ft, mi", GeometryKind::Polygon},
      {"$length", "'$length' measures polyline layers (use perimeter on polygons)", GeometryKind::Polygon},
      {"perimeter()", "'perimeter' measures polygon layers", GeometryKind::Polyline},
      {"AREA()", "'area' measures polygon layers"},
      {"nope = 1", "no field named 'nope'"},
      {"\"no pe\" = 1", "no field named 'no pe'"},
      {"1e999", "the number is too large"},
      {"$foo", "unknown variable '$foo'"},
      {"@area", "unknown variable '@area'"},
      {"(pop = 1", "missing ')'"},
      {"pop >", "expected a value, found the end"},
      {"pop = ,", "expected a value, found ','"},
      {"* 2", "expected a value, found '*'"},
      {"CASE pop THEN 1 END", "expected WHEN, found 'THEN'"},
      {"CASE WHEN pop = 1 2 END", "expected THEN, found 2"},
      {"CASE WHEN pop = 1 THEN 2", "expected END, found the end"},
      {"pop < 1 < 2", "unexpected '<'"},
      {"pop = 1 = 2", "unexpected '='"},
      {"pop = 1 )", "unexpected ')'"},
      {"1e", "unexpected 'e'"},
      {"pop = 2.5 3.25", "unexpected 3.25"},
      {"pop = 1 \"Pop Est\"", "unexpected \"Pop Est\""},
      {"pop = 1 || ||", "expected a value, found '||'"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text, c.kind), c.want) << c.text.substr(0, 80);
}

TEST(ExpressionParse, Limits) {
  EXPECT_EQ(error_of(nested(63, "(", "1", ")")), "<parsed>");
  EXPECT_EQ(error_of(joined(256, "pop = 1", " OR ")), "<parsed>");
  EXPECT_EQ(error_of(joined(256, "1", " * ")), "<parsed>");
  std::string wide = "'";
  for (int i = 0; i < 9998; ++i) wide += "\xC3\xA9";  // 9998 two-byte characters
  wide += "'";
  EXPECT_EQ(error_of(wide), "<parsed>");
  EXPECT_EQ(error_of(wide + " "), "the expression is too long");
  EXPECT_EQ(error_of("concat(" + joined(32, "1", ",") + ")"), "<parsed>");
}

TEST(ExpressionParse, Precedence) {
  auto e = parsed("pop = 1 OR pop = 2 AND name = 'a'");
  ASSERT_EQ(e.kind, K::Or);
  EXPECT_EQ(e.children[1].kind, K::And);

  e = parsed("NOT pop = 1");
  ASSERT_EQ(e.kind, K::Not);
  EXPECT_EQ(e.children[0].kind, K::FieldCompare);

  e = parsed("1 + 2 * 3");
  ASSERT_EQ(e.kind, K::Arith);
  EXPECT_EQ(e.ops, std::vector<ArithOp>{ArithOp::Add});
  EXPECT_EQ(e.children[1].kind, K::Arith);

  e = parsed("-2 ^ 2");
  ASSERT_EQ(e.kind, K::Arith);
  EXPECT_EQ(e.children[0].value, Value(int64_t{0}));
  EXPECT_EQ(e.ops, std::vector<ArithOp>{ArithOp::Sub});
  EXPECT_EQ(e.children[1].ops, std::vector<ArithOp>{ArithOp::Pow});

  EXPECT_EQ(parsed("-5").value, Value(int64_t{-5}));
  EXPECT_EQ(parsed("- -5").value, Value(int64_t{5}));
  EXPECT_EQ(parsed("-2.5").value, Value(-2.5));
  EXPECT_EQ(parsed("3.0").value, Value(int64_t{3}));
  EXPECT_EQ(parsed("1e6").value, Value(int64_t{1000000}));
  EXPECT_EQ(parsed("1e16").value, Value(1e16));
  EXPECT_EQ(parsed(".5").value, Value(0.5));
  EXPECT_EQ(parsed("'it''s'").value, Value("it's"));
}

TEST(ExpressionParse, FieldSpecialisedNodes) {
  struct Case {
    std::string text;
    K kind;
  } cases[] = {
      {"pop IN (1, -2, 'a')", K::FieldIn},
      {"pop IN (1, y)", K::In},
      {"name LIKE 'S%'", K::FieldLike},
      {"name ILIKE 'S%'", K::FieldLike},
      {"'S%' LIKE name", K::Like},
      {"pop = NULL", K::FieldCompare},
      {"5 < pop", K::Compare},
      {"pop IS NOT NULL", K::FieldIsNull},
      {"pop + 1 IS NULL", K::IsNull},
      {"\"OR\" = 1", K::FieldCompare},
      {"null IS NULL", K::FieldIsNull},
      {"null + 1", K::Arith},
      {"pop NOT BETWEEN 1 AND 5", K::Between},
      {"pi()", K::Call},
      {"$scale", K::Variable},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text).kind, c.kind) << c.text;

  auto in = parsed("pop IN (1, -2, 'a')");
  EXPECT_EQ(in.values, (std::vector<Value>{int64_t{1}, int64_t{-2}, "a"}));
  auto null_lit = parsed("null + 1");
  EXPECT_TRUE(null_lit.children[0].value.is_null());

  auto between = parsed("pop BETWEEN 1 AND 5 AND y = 2");
  ASSERT_EQ(between.kind, K::And);
  EXPECT_EQ(between.children[0].kind, K::Between);
  EXPECT_EQ(between.children[1].kind, K::FieldCompare);

  EXPECT_EQ(parsed("!Pop Est! = 1").field, parsed("\"pop est\" = 1").field);
  EXPECT_EQ(parsed("pop != 1").op, CompareOp::Ne);
  EXPECT_EQ(parsed("pop <> 1").op, CompareOp::Ne);

  auto area = parsed("area('HA')", GeometryKind::Polygon);
  EXPECT_EQ(area.variable, VariableKind::Measure);
  EXPECT_EQ(area.factor, 10000);
}

}  // namespace
}  // namespace tolvane::data::query
