#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "data/value.hpp"

namespace tolvane::data {
namespace {

TEST(ValueDisplay, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {Value{}, "<Null>"},
      {Value{int64_t{-42}}, "-42"},
      {Value{INT64_MIN}, "-9223372036854775808"},
      {Value{42.0}, "42"},
      {Value{1e15}, "1000000000000000"},
      {Value{999999999999999.0}, "999999999999999"},
      {Value{0.1 + 0.2}, "0.3"},
      {Value{2.5e-6}, "0.000003"},
      {Value{1e-7}, "0"},
      {Value{-1e-7}, "-0"},
      {Value{-0.0}, "-0"},
      {Value{1234.5678901}, "1234.56789"},
      {Value{0.5}, "0.5"},
      {Value{1e16}, "10000000000000000"},
      {Value{1e300}, std::string("1") + std::string(300, '0')},
      // Large and near-1e9 values keep their own digits: the six decimals are
      // rounded in decimal (references: python's decimal, ROUND_HALF_UP).
      {Value{1e17}, "100000000000000000"},
      {Value{1646686219006775.0}, "1646686219006775"},
      {Value{-1646686219006775.5}, "-1646686219006775.5"},
      {Value{1128683698.3076434}, "1128683698.307643"},
      {Value{561205949.7318285}, "561205949.731829"},
      {Value{2.0000005}, "2.000001"},
      {Value{-2.0000005}, "-2.000001"},
      {Value{999999999.9999995}, "1000000000"},
      {Value{4.9e-7}, "0"},
      {Value{5e-7}, "0.000001"},
      {Value{nan}, "NaN"},
      {Value{inf}, "inf"},
      {Value{-inf}, "-inf"},
      {Value{"a b"}, "a b"},
      {Value{true}, "True"},
      {Value{false}, "False"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.fmt(), c.want) << c.want;
}

TEST(ValueParseAs, Table) {
  struct Case {
    std::string_view in;
    FieldType ty;
    Value want;
  } cases[] = {
      {"  <NULL>  ", FieldType::Integer, Value{}},
      {"", FieldType::Text, Value{}},
      {" \u00a0x\u3000", FieldType::Text, Value{"x"}},
      {"+", FieldType::Integer, Value{}},
      {"-", FieldType::Integer, Value{}},
      {"+7", FieldType::Integer, Value{int64_t{7}}},
      {"1_000", FieldType::Integer, Value{}},
      {"12.9", FieldType::Integer, Value{int64_t{12}}},
      {"-0.5", FieldType::Integer, Value{int64_t{0}}},
      {"1e3", FieldType::Integer, Value{int64_t{1000}}},
      {"12345678901234567890", FieldType::Integer, Value{INT64_MAX}},
      {"-12345678901234567890", FieldType::Integer, Value{INT64_MIN}},
      {"inf", FieldType::Integer, Value{INT64_MAX}},
      {"nan", FieldType::Integer, Value{int64_t{0}}},
      {"abc", FieldType::Integer, Value{}},
      {"5.", FieldType::Double, Value{5.0}},
      {".5", FieldType::Double, Value{0.5}},
      {"-Infinity", FieldType::Double, Value{-std::numeric_limits<double>::infinity()}},
      {"1e999", FieldType::Double, Value{std::numeric_limits<double>::infinity()}},
      {"1e-999", FieldType::Double, Value{0.0}},
      {"0x10", FieldType::Double, Value{}},
      {"1e", FieldType::Double, Value{}},
      {" Yes ", FieldType::Boolean, Value{true}},
      {"TRUE", FieldType::Boolean, Value{true}},
      {"y", FieldType::Boolean, Value{true}},
      {"truee", FieldType::Boolean, Value{false}},
      {"on", FieldType::Boolean, Value{false}},
  };
  for (const auto& c : cases) EXPECT_EQ(Value::parse_as(c.in, c.ty), c.want) << c.in;
  EXPECT_TRUE(std::isnan(*Value::parse_as("NaN", FieldType::Double).as_float()));
}

TEST(ValueNumberTest, Table) {
  EXPECT_EQ(Value{" 12e3 "}.is_number(), 12000.0);
  EXPECT_EQ(Value{"inf"}.is_number(), std::nullopt);
  EXPECT_EQ(Value{false}.is_number(), 0.0);
  EXPECT_EQ(Value{}.is_number(), std::nullopt);
  EXPECT_EQ(Value{std::nan("")}.is_number(), std::nullopt);
  EXPECT_EQ(Value{int64_t{3}}.is_number(), 3.0);
}

TEST(ValueFromJson, Table) {
  using nlohmann::json;
  EXPECT_EQ(Value::from_json(json(nullptr)), Value{});
  EXPECT_EQ(Value::from_json(json(true)), Value{true});
  EXPECT_EQ(Value::from_json(json(UINT64_MAX)), Value{18446744073709551615.0});
  EXPECT_EQ(Value::from_json(json(uint64_t{5})), Value{int64_t{5}});
  EXPECT_EQ(Value::from_json(json(-5)), Value{int64_t{-5}});
  EXPECT_EQ(Value::from_json(json(1.5)), Value{1.5});
  EXPECT_EQ(Value::from_json(json(" a ")), Value{" a "});
  EXPECT_EQ(Value::from_json(json::parse(R"([1, "a"])")), Value{R"([1,"a"])"});
}

TEST(TextParseNumber, Grammar) {
  for (std::string_view ok : {"5", "5.", ".5", "-5e+3", "+1E-2", "INF", "infinity", "nan"})
    EXPECT_TRUE(text::parse_number(ok)) << ok;
  for (std::string_view bad : {"", "+", ".", "e5", "1e", " 1", "1 ", "1,000", "0x1F", "--1", "1.2.3"})
    EXPECT_FALSE(text::parse_number(bad)) << bad;
}

}  // namespace
}  // namespace tolvane::data
