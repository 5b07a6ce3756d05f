#include <cmath>

#include <gtest/gtest.h>

#include "analysis/values/merge_rules.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;
using merge_rules::MergeKind;
using V = std::vector<Value>;

data::Dataset districts() {
  return data::Dataset("Bezirke", data::GeometryKind::Polygon,
                       {{"units", FieldType::Integer, std::nullopt},
                        {"name", FieldType::Text, std::nullopt},
                        {"share", FieldType::Double, std::nullopt},
                        {"open", FieldType::Boolean, std::nullopt}});
}

TEST(MergeRules, ParsingAndItsErrors) {
  auto ds = districts();
  nlohmann::json blank = "   ";
  EXPECT_TRUE(merge_rules::parse(&blank, ds)->empty());
  EXPECT_TRUE(merge_rules::parse(nullptr, ds)->empty());
  nlohmann::json listed = R"([{"field": "Units", "rule": " SUM "}, {"field": "name", "rule": "join", "delimiter": " | "}])";
  auto rules = merge_rules::parse(&listed, ds);
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_EQ((*rules)[0].field, 0u);
  EXPECT_EQ((*rules)[0].kind, MergeKind::Sum);
  EXPECT_EQ((*rules)[0].delimiter, ", ");
  EXPECT_EQ((*rules)[1].delimiter, " | ");

  struct Case {
    nlohmann::json param;
    const char* error;
  } cases[] = {
      {"{}", R"(Merge rules must be a list such as [{"field": "units", "rule": "sum"}])"},
      {nlohmann::json::object(), R"(Merge rules must be a list such as [{"field": "units", "rule": "sum"}])"},
      {R"([{"rule": "sum"}])"_json, R"(each merge rule needs a "field")"},
      {R"([{"field": "units"}])"_json,
       "merge rule for 'units' must be one of first, last, sum, mean, min, max, count, join (not '')"},
      {R"([{"field": "units", "rule": "median"}])"_json,
       "merge rule for 'units' must be one of first, last, sum, mean, min, max, count, join (not 'median')"},
      {R"([{"field": "name", "rule": "mean"}])"_json, "merge rule 'mean' needs a numeric field ('name' is not)"},
      {R"([{"field": "open", "rule": "max"}])"_json,
       "merge rule 'max' needs a numeric or text field ('open' is not)"},
      {R"([{"field": "units", "rule": "sum"}, {"field": "UNITS", "rule": "max"}])"_json,
       "'UNITS' has more than one merge rule"},
      {R"([{"field": "name", "rule": "join", "delimiter": 1}])"_json, "the delimiter for 'name' must be text"},
      {R"([{"field": "höhe", "rule": "max"}])"_json, "no field named 'höhe'"},
  };
  for (const auto& c : cases) {
    auto r = merge_rules::parse(&c.param, ds);
    ASSERT_FALSE(r) << c.param.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  nlohmann::json bad_json = "[{";
  EXPECT_EQ(merge_rules::parse(&bad_json, ds).error().rfind("Merge rules: ", 0), 0u);
}

TEST(MergeRules, FoldingValues) {
  auto rule = [](MergeKind k, std::string delimiter = ", ") {
    merge_rules::MergeRule r;
    r.kind = k;
    r.delimiter = delimiter;
    return r;
  };
  struct Case {
    MergeKind kind;
    FieldType type;
    V values;
    Value expected;
    std::string delimiter = ", ";
  } cases[] = {
      {MergeKind::Sum, FieldType::Integer, {Value(int64_t{9223372036854775807}), Value(int64_t{1})}, Value()},
      {MergeKind::Sum, FieldType::Integer, {Value(int64_t{2}), Value("3"), Value(true), Value(), Value("x")},
       Value(int64_t{6})},
      {MergeKind::Sum, FieldType::Double, {Value(0.5), Value(" 1e3\u00a0")}, Value(1000.5)},
      {MergeKind::Mean, FieldType::Double, {Value(), Value("x")}, Value()},
      {MergeKind::Mean, FieldType::Integer, {Value(int64_t{1}), Value(int64_t{2})}, Value(1.5)},
      {MergeKind::Count, FieldType::Text, {Value(), Value()}, Value(int64_t{0})},
      {MergeKind::Join, FieldType::Text, {Value("a"), Value(), Value(2.5)}, Value("a | 2.5"), " | "},
      {MergeKind::Max, FieldType::Text, {Value("10"), Value("9"), Value("b")}, Value("b")},
      {MergeKind::Min, FieldType::Text, {Value("10"), Value("9"), Value("b")}, Value("10")},
      {MergeKind::Max, FieldType::Integer, {Value(int64_t{10}), Value("9"), Value("x")}, Value(int64_t{10})},
      {MergeKind::Max, FieldType::Integer, {Value(), Value("x"), Value(int64_t{2}), Value(7.5), Value(true)},
       Value(7.5)},
      {MergeKind::Min, FieldType::Double, {Value(int64_t{2}), Value(2.0)}, Value(int64_t{2})},
      {MergeKind::First, FieldType::Integer, {Value(), Value(int64_t{5})}, Value()},
      {MergeKind::Last, FieldType::Integer, {}, Value()},
  };
  for (const auto& c : cases) {
    auto got = merge_rules::apply(rule(c.kind, c.delimiter), c.type, c.values);
    EXPECT_EQ(got, c.expected) << int(c.kind) << " → " << got.fmt();
    EXPECT_EQ(got.v.index(), c.expected.v.index()) << int(c.kind);
  }
  // Floats in their total order: -0.0 is below 0.0.
  auto zero = merge_rules::apply(rule(MergeKind::Min, ", "), FieldType::Double, {Value(0.0), Value(-0.0)});
  EXPECT_TRUE(std::signbit(*zero.as_float()));
  // The first of equal texts stays.
  V texts{Value("b"), Value("ab"), Value("b")};
  EXPECT_EQ(merge_rules::max_value(texts, FieldType::Text), &texts[0]);
}

TEST(MergeRules, WholeNumbers) {
  EXPECT_EQ(values::as_whole_int(Value(true)), 1);
  EXPECT_EQ(values::as_whole_int(Value("1e3")), 1000);
  EXPECT_EQ(values::as_whole_int(Value("\u2003 3 ")), 3);
  EXPECT_EQ(values::as_whole_int(Value("abc")), std::nullopt);
  EXPECT_EQ(values::as_whole_int(Value(3.5)), std::nullopt);
  EXPECT_EQ(values::as_whole_int(Value(-9223372036854775808.0)), INT64_MIN);
  EXPECT_EQ(values::as_whole_int(Value(9223372036854775808.0)), std::nullopt);
  EXPECT_EQ(values::as_whole_int(Value()), std::nullopt);
}

}  // namespace
}  // namespace tolvane::analysis
