#include <string>

#include <gtest/gtest.h>

#include "data/dataset.hpp"
#include "data/query/evaluate.hpp"

namespace tolvane::data::query {
namespace expression_functions_test {

Value eval(std::string_view text) {
  Dataset ds("t", GeometryKind::Table,
             {{"pop", FieldType::Integer, {}}, {"min", FieldType::Integer, {}}, {"five", FieldType::Integer, {}}});
  ds.push_feature(std::nullopt, {Value(), INT64_MIN, int64_t{5}});
  auto e = parse_expression(text, ds);
  EXPECT_TRUE(e) << text << ": " << (e ? "" : e.error());
  if (!e) return Value("<error>");
  return eval_value(*e, ds, 0, std::nullopt);
}

TEST(ExpressionFunctions, Table) {
  struct Case {
    std::string_view text;
    Value want;
  } cases[] = {
      {"if(pop > 100, 'big', 'small')", "small"},
      {"if(five > 100, 'big')", Value()},
      {"if(five > 1, 'big')", "big"},
      {"coalesce(NULL, NULL, 3)", int64_t{3}},
      {"coalesce(NULL)", Value()},
      {"nullif(5, '5')", Value()},
      {"nullif(5, NULL)", int64_t{5}},
      {"nullif(NULL, 1)", Value()},
      {"abs(-5)", int64_t{5}},
      {"abs('-5')", 5.0},
      {"abs(min)", Value()},
      {"round(2.5)", int64_t{3}},
      {"round(-2.5)", int64_t{-3}},
      {"round(7)", int64_t{7}},
      {"round(7, 'x')", Value()},
      {"round(1234.5678, 20)", 1234.5678},
      {"round(1234, -2)", int64_t{1200}},
      {"round(3.14159, 2)", 3.14},
      {"round(1e16)", 1e16},
      {"floor(-0.5)", int64_t{-1}},
      {"ceil(1e17)", 1e17},
      {"floor('abc')", Value()},
      {"sqrt(-1)", Value()},
      {"sqrt(16)", 4.0},
      {"ln(0)", Value()},
      {"log10(-1)", Value()},
      {"log10(1000)", 3.0},
      {"exp(1000)", Value()},
      {"pi()", 3.141592653589793},
      {"min(3, 'x', 1.5)", 1.5},
      {"min('2', 3)", "2"},
      {"min(2, 2.0)", int64_t{2}},
      {"max(NULL, 'x')", Value()},
      {"max(1, 4, 2)", int64_t{4}},
      {"clamp(0, 15, 10)", int64_t{10}},
      {"clamp(10, 5, 0)", Value()},
      {"clamp(0, '7', 10)", "7"},
      {"scale_linear(5, 0, 10, 0, 100)", 50.0},
      {"scale_linear(20, 0, 10, 0, 100)", 100.0},
      {"scale_linear(5, 5, 5, 0, 100)", 0.0},
      {"scale_linear(6, 5, 5, 0, 100)", 100.0},
      {"scale_exp(5, 0, 10, 0, 100, 2)", 25.0},
      {"scale_exp(0, 0, 10, 0, 100, -1)", Value()},
      {"scale_exp(3, 0, 10, 0, 100, 0)", 100.0},
      {"to_string(3.0)", "3"},
      {"to_string(TRUE)", "True"},
      {"to_int('12.9')", int64_t{12}},
      {"to_int(-12.9)", int64_t{-12}},
      {"to_int('abc')", Value()},
      {"to_int(1e20)", 1e20},
      {"to_real(TRUE)", 1.0},
      {"length('')", int64_t{0}},
      {"length(NULL)", Value()},
      {"length(12.5)", int64_t{4}},
      {"length('\xC3\xA9t\xC3\xA9')", int64_t{3}},
      {"upper('stra\xC3\x9F" "e')", "STRASSE"},
      {"lower('\xCE\xA3\xCE\x91\xCE\xA3')", "\xCF\x83\xCE\xB1\xCF\x82"},
      {"trim('  a b \xC2\xA0')", "a b"},
      {"substr('abcdef', 2, 3)", "bcd"},
      {"substr('abcdef', -2)", "ef"},
      {"substr('abcdef', 2, -1)", "bcde"},
      {"substr('abcdef', 0, 2)", "ab"},
      {"substr('abcdef', 10)", ""},
      {"substr('abcdef', -10, 2)", "ab"},
      {"substr('h\xC3\xA9llo', 2, 1)", "\xC3\xA9"},
      {"left('abc', 5)", "abc"},
      {"right('abc', 2)", "bc"},
      {"left('abc', -1)", ""},
      {"left(NULL, 2)", Value()},
      {"replace('a-b-c', '-', '+')", "a+b+c"},
      {"replace('abc', NULL, 'x')", Value()},
      {"concat('a', NULL, 1)", "a1"},
      {"concat(NULL)", ""},
      {"color_rgb(255, 128.5, -3)", "255,129,0"},
      {"color_rgba(0, 0, 0, 300)", "0,0,0,255"},
      {"color_rgb('10', TRUE, 0)", "10,1,0"},
      {"color_rgb(1, 2, 'x')", Value()},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.text), c.want) << c.text;
}

}  // namespace expression_functions_test
}  // namespace tolvane::data::query
