#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "engine/cmd/params.hpp"

namespace params_test {

namespace params = tolvane::engine::cmd::params;
using nlohmann::json;

TEST(Params, Bool) {
  EXPECT_EQ(params::get_bool(json{{"on", "yes"}}, "on"), true);
  EXPECT_EQ(params::get_bool(json{{"on", "TRUE"}}, "on"), false);
  EXPECT_EQ(params::get_bool(json{{"on", " yes"}}, "on"), false);
  EXPECT_EQ(params::get_bool(json{{"on", false}}, "on"), false);
  EXPECT_EQ(params::get_bool(json{{"on", 1}}, "on"), std::nullopt);
  EXPECT_EQ(params::get_bool(json{{"on", true}}, "off"), std::nullopt);
  EXPECT_EQ(params::get_bool(json::array({true}), "on"), std::nullopt);
}

TEST(Params, StrAndU64) {
  EXPECT_EQ(params::get_str(json{{"k", "v"}}, "k"), "v");
  EXPECT_EQ(params::get_str(json{{"k", 1}}, "k"), std::nullopt);
  EXPECT_EQ(params::get_u64(json{{"n", " 12 "}}, "n"), 12u);
  EXPECT_EQ(params::get_u64(json{{"n", 7}}, "n"), 7u);
  EXPECT_EQ(params::get_u64(json{{"n", 12.5}}, "n"), std::nullopt);
  EXPECT_EQ(params::get_u64(json{{"n", -3}}, "n"), std::nullopt);
  EXPECT_EQ(params::get_u64(json{{"n", 1e30}}, "n"), std::nullopt);
  EXPECT_EQ(params::get_u64(json{{"n", 18446744073709551616.0}}, "n"),
            std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(params::get_u64(json{{"n", "x"}}, "n"), std::nullopt);
}

TEST(Params, F64) {
  EXPECT_EQ(params::get_f64(json{{"x", " 2.5 "}}, "x"), 2.5);
  EXPECT_EQ(params::get_f64(json{{"x", "2.5m"}}, "x"), std::nullopt);
  EXPECT_EQ(params::get_f64(json{{"x", "inf"}}, "x"), std::nullopt);
  EXPECT_EQ(params::get_f64(json{{"x", true}}, "x"), std::nullopt);
  EXPECT_EQ(params::get_f64(json::array({1}), "x"), std::nullopt);
  // A whole number beyond exact doubles gives the nearest double, not nothing.
  EXPECT_EQ(params::get_f64(json{{"x", std::numeric_limits<uint64_t>::max()}}, "x"),
            18446744073709551616.0);
}

}  // namespace params_test
