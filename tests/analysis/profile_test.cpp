#include <gtest/gtest.h>

#include <cmath>

#include "analysis/values/profile.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;

TEST(FieldProfile, NumbersTextsAndNulls) {
  data::Dataset ds("Orte", data::GeometryKind::Table,
                   {{"t", FieldType::Text, std::nullopt}, {"d", FieldType::Double, std::nullopt},
                    {"i", FieldType::Integer, std::nullopt}});
  ds.push_feature(std::nullopt, {"1", 1.5, true});
  ds.push_feature(std::nullopt, {" 2 ", NAN, false});
  ds.push_feature(std::nullopt, {"x", Value{}, true});
  ds.push_feature(std::nullopt, {"x", 3.0});  // short row: i counts as Null
  auto p = profile::field_profile(ds);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_FALSE(p[0].min);
  EXPECT_EQ(p[0].distinct, 3u);
  EXPECT_EQ(p[0].top, (std::vector<std::pair<std::string, uint64_t>>{{"x", 2}, {" 2 ", 1}, {"1", 1}}));
  EXPECT_EQ(*p[1].min, 1.5);
  EXPECT_EQ(*p[1].max, 3);
  EXPECT_EQ(*p[1].mean, 2.25);
  EXPECT_EQ(p[1].nulls, 1u);
  EXPECT_EQ(p[1].distinct, 3u);
  EXPECT_EQ(p[2].type, "Long");
  EXPECT_EQ(p[2].nulls, 1u);
  EXPECT_NEAR(*p[2].mean, 2.0 / 3.0, 1e-12);
  EXPECT_EQ(p[2].top[0], (std::pair<std::string, uint64_t>{"True", 2}));
  EXPECT_EQ(p[0].rows, 4u);
}

TEST(FieldProfile, DistinctTextsStopAtTheLimit) {
  data::Dataset ds("Viele", data::GeometryKind::Table, {{"n", FieldType::Integer, std::nullopt}});
  std::vector<data::Feature> rows;
  for (int64_t i = 0; i < 150000; ++i) rows.push_back(data::Feature{uint64_t(i + 1), std::nullopt, {Value(i)}});
  ds.set_features(std::move(rows));
  auto p = profile::field_profile(ds);
  EXPECT_EQ(p[0].distinct, 100000u);
  EXPECT_TRUE(p[0].truncated);
  EXPECT_EQ(*p[0].max, 149999);
  EXPECT_EQ(*p[0].mean, 74999.5);
}

TEST(FieldProfile, NumberLabelsAndPaddedRanges) {
  EXPECT_EQ(labels::number_labels({3.0, 2.5, -0.0, 7.7}, 0, {std::nullopt, std::nullopt, std::nullopt, int64_t{-42}}),
            (std::vector<std::string>{"3", "2.5", "0", "-42"}));
  std::vector<Value> row{1, "a"};
  EXPECT_EQ(values::range_or_null(&row, 0, 4), (std::vector<Value>{1, "a", Value{}, Value{}}));
  EXPECT_EQ(values::range_or_null(nullptr, 0, 2), (std::vector<Value>{Value{}, Value{}}));
}

}  // namespace
}  // namespace tolvane::analysis
