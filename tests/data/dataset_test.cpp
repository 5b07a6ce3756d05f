#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "data/dataset.hpp"
#include "data/number.hpp"

namespace tolvane::data {
namespace {

Dataset points(std::vector<Field> fields = {{"v", FieldType::Text, {}}}) {
  return Dataset("pts", GeometryKind::Point, std::move(fields));
}

TEST(DatasetIds, PushFollowsLastAddNeverReusesHighest) {
  Dataset d = points();
  d.push_feature(Point{0, 0}, {});
  EXPECT_EQ(d.features().back().id, 1u);
  d.features_mut().back().id = 20;
  d.features_mut().push_back(Feature{7, Point{}, {Value{}}});
  Dataset copy = d;
  d.push_feature(std::nullopt, {});
  EXPECT_EQ(d.features().back().id, 8u);
  copy.add_feature(std::nullopt, {});
  EXPECT_EQ(copy.features().back().id, 21u);
  copy.add_feature(std::nullopt, {});
  EXPECT_EQ(copy.features().back().id, 22u);
}

TEST(DatasetIds, SaturateAtMaximum) {
  Dataset d = points();
  d.features_mut().push_back(Feature{std::numeric_limits<uint64_t>::max(), std::nullopt, {}});
  d.push_feature(std::nullopt, {});
  d.add_feature(std::nullopt, {});
  EXPECT_EQ(d.features()[1].id, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(d.features()[2].id, std::numeric_limits<uint64_t>::max());
}

TEST(DatasetRows, AttributesFitAndSnapshotsKeepTheirRows) {
  std::vector<Field> five;
  for (int i = 0; i < 5; ++i) five.push_back({"f" + std::to_string(i), FieldType::Integer, {}});
  Dataset d = points(five);
  d.push_feature(std::nullopt, {Value{1}, Value{2}, Value{3}});
  Dataset snapshot = d;
  EXPECT_TRUE(snapshot.shares_rows_with(d));
  d.push_feature(std::nullopt, {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(d.features()[0].attrs, (std::vector<Value>{1, 2, 3, Value{}, Value{}}));
  EXPECT_EQ(d.features()[1].attrs, (std::vector<Value>{1, 2, 3, 4, 5}));
  EXPECT_EQ(snapshot.size(), 1u);
  EXPECT_FALSE(snapshot.shares_rows_with(d));
}

TEST(DatasetFields, LookupFoldsAsciiOnlyAndEnsureAddsNull) {
  Dataset d = points({{"ELEVATION", FieldType::Double, {}}, {"Ärger", FieldType::Text, {}}});
  d.push_feature(std::nullopt, {1.0, "x"});
  EXPECT_EQ(d.field_index("elevation"), 0u);
  EXPECT_EQ(d.field_index("ärger"), std::nullopt);
  EXPECT_EQ(d.ensure_field("Elevation", FieldType::Text), 0u);
  EXPECT_EQ(d.fields.size(), 2u);
  EXPECT_EQ(d.ensure_field("new", FieldType::Integer), 2u);
  EXPECT_EQ(d.features()[0].attrs.size(), 3u);
  EXPECT_TRUE(d.features()[0].attrs[2].is_null());
}

Dataset with_values(std::vector<Value> values, bool geometry = true) {
  Dataset d = points();
  for (auto& v : values) d.push_feature(geometry ? std::optional<Geometry>(Point{}) : std::nullopt, {v});
  return d;
}

TEST(DatasetDistinct, NumericAndTextOrder) {
  struct Case {
    std::vector<Value> in;
    size_t limit;
    std::vector<std::string> want;
    uint64_t others;
    bool numeric;
  } cases[] = {
      {{10, 9, 100}, 2, {"9", "10"}, 1, true},
      {{"b", "a", "c"}, 2, {"a", "b"}, 1, false},
      {{10, 9, "A"}, 64, {"10", "9", "A"}, 0, false},
      {{"B", "a"}, 64, {"B", "a"}, 0, false},
      {{Value{}, Value{}}, 64, {"<Null>"}, 0, false},
      {{"10.5", Value{}, "-2", "100", 0.5, "9"}, 64, {"-2", "0.5", "9", "10.5", "100", "<Null>"}, 0, true},
      {{"1.5", "15e-1"}, 64, {"1.5", "15e-1"}, 0, true},
  };
  for (const auto& c : cases) {
    Dataset d = with_values(c.in);
    DistinctValues dv = d.distinct_values(0, {}, c.limit);
    std::vector<std::string> got;
    for (auto& [t, n] : dv.values) got.push_back(t);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(dv.others, c.others);
    EXPECT_EQ(dv.numeric, c.numeric);
  }
}

TEST(DatasetDistinct, CountsOnlyGeometryAndHonoursMask) {
  Dataset d = with_values({"a", "a", "b"}, false);
  for (auto& [t, n] : d.distinct_values(0, {}, 64).values) EXPECT_EQ(n, 0u);
  Dataset e = with_values({"a", "a", "b"});
  auto dv = e.distinct_values(0, Mask{0, 1}, 64);
  ASSERT_EQ(dv.values.size(), 2u);
  EXPECT_EQ(dv.values[0], (std::pair<std::string, uint64_t>{"a", 1}));
}

TEST(DatasetRange, ReadsNumbersOnly) {
  Dataset d = with_values({Value{" 5 "}, Value{-2}, Value{true}, Value{"x"}, Value{std::nan("")}});
  EXPECT_EQ(d.field_range(0, {}), (std::pair<double, double>{-2, 5}));
  EXPECT_EQ(d.field_range(0, Mask{0, 0, 0}), std::nullopt);
  EXPECT_EQ(d.field_range(3, {}), std::nullopt);
}

TEST(DatasetExtent, MergesValidBoxesOnly) {
  const double nan = std::nan("");
  Dataset d = points();
  EXPECT_FALSE(d.extent().is_valid());
  d.push_feature(MultiLineString{{{}, {}}}, {});
  EXPECT_EQ(d.extent(), geom::Extent::empty());
  d.push_feature(Point{nan, 1}, {});
  d.push_feature(MultiPoint{{{1, 2}, {3, -4}, {nan, 100}}}, {});
  d.push_feature(Point{-1, 0}, {});
  EXPECT_EQ(d.extent(), (geom::Extent{-1, -4, 3, 2}));
}

TEST(GeometryBox, FilterTest) {
  const double nan = std::nan("");
  Geometry inside = Point{1, 1};
  EXPECT_TRUE(geometry::bbox_intersects(inside, std::nullopt));
  EXPECT_TRUE(geometry::bbox_intersects(Point{nan, 0}, std::nullopt));
  EXPECT_FALSE(geometry::bbox_intersects(Point{nan, 0}, geom::Extent{-10, -10, 10, 10}));
  EXPECT_FALSE(geometry::bbox_intersects(inside, geom::Extent{5, -10, -5, 10}));
  EXPECT_TRUE(geometry::bbox_intersects(inside, geom::Extent{1, 1, 2, 2}));  // edges count
  EXPECT_FALSE(geometry::bbox_intersects(inside, geom::Extent{1.5, 0, 2, 2}));
}

TEST(DecimalParts, Examples) {
  using number::DecimalKind;
  auto p = number::decimal_parts("123.4");
  EXPECT_EQ(p.digits, "123.4");
  EXPECT_EQ(p.exponent, 3);
  p = number::decimal_parts("0.05");
  EXPECT_EQ(p.digits, "5");
  EXPECT_EQ(p.exponent, -1);
  p = number::decimal_parts("-0");
  EXPECT_EQ(p.kind, DecimalKind::Finite);
  EXPECT_FALSE(p.negative);
  EXPECT_TRUE(p.digits.empty());
  p = number::decimal_parts("1e3");
  EXPECT_EQ(p.digits, "1");
  EXPECT_EQ(p.exponent, 4);
  EXPECT_EQ(number::decimal_parts("12abc").kind, DecimalKind::NotANumber);
  EXPECT_EQ(number::decimal_parts("NaN").kind, DecimalKind::NaN);
  EXPECT_EQ(number::decimal_parts("-inf").kind, DecimalKind::Infinite);
  EXPECT_TRUE(number::decimal_parts("-inf").negative);
  EXPECT_EQ(number::decimal_parts("1e99999999999999999999").exponent, (int64_t{1} << 61));
}

TEST(CompareDecimals, TotalOrder) {
  std::vector<std::string> sorted = {"-inf", "-2", "-1.5", "-0", "0", "0.5", "9", "10",
                                     "10.5", "100", "inf", "NaN", "abc", "abd"};
  for (size_t i = 0; i < sorted.size(); ++i)
    for (size_t j = 0; j < sorted.size(); ++j) {
      auto pa = number::decimal_parts(sorted[i]);
      auto pb = number::decimal_parts(sorted[j]);
      EXPECT_EQ(number::compare_decimals(sorted[i], pa, sorted[j], pb), i <=> j)
          << sorted[i] << " vs " << sorted[j];
    }
}

// Mixed notation sorts by value; equal values fall back to their texts.
TEST(CompareDecimals, MixedNotationByValue) {
  std::vector<std::string> sorted = {"-1.6", "-1.6e0", "-16e-1", "-1.5", "-15e-1", "-1.05", "1.05",
                                     "1.5",    "15e-1",  "1.6",  "12.5",   "1.3e1",  "13",    "130e-1"};
  for (size_t i = 0; i < sorted.size(); ++i)
    for (size_t j = 0; j < sorted.size(); ++j) {
      auto pa = number::decimal_parts(sorted[i]);
      auto pb = number::decimal_parts(sorted[j]);
      auto got = number::compare_decimals(sorted[i], pa, sorted[j], pb);
      // The reference: the values as doubles, then the texts byte by byte.
      double a = std::stod(sorted[i]), b = std::stod(sorted[j]);
      auto want = a != b ? (a < b ? std::strong_ordering::less : std::strong_ordering::greater)
                         : sorted[i].compare(sorted[j]) <=> 0;
      EXPECT_EQ(got, want) << sorted[i] << " vs " << sorted[j];
      EXPECT_EQ(got, i <=> j) << sorted[i] << " vs " << sorted[j];
    }
}

}  // namespace
}  // namespace tolvane::data
