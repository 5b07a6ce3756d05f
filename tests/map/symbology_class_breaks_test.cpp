#include <cmath>

#include <gtest/gtest.h>

#include "map/symbology/class_method.hpp"

namespace tolvane::map {
namespace {

using symbology::class_breaks;

std::vector<double> one_to_ten() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}; }

void expect_near(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << what << " break " << i;
}

TEST(ClassBreaks, HandComputedOnOneToTen) {
  auto v = one_to_ten();
  const double sd = std::sqrt(8.25);
  struct Case {
    ClassMethod m;
    std::vector<double> want;
  } cases[] = {
      {ClassMethod::EqualInterval, {2.8, 4.6, 6.4, 8.2, 10}},
      {ClassMethod::Manual, {2.8, 4.6, 6.4, 8.2, 10}},
      {ClassMethod::Quantile, {2, 4, 6, 8, 10}},
      {ClassMethod::ArithmeticProgression, {1.6, 2.8, 4.6, 7, 10}},
      {ClassMethod::GeometricInterval, {1.584893, 2.511886, 3.981072, 6.309573, 10}},
      {ClassMethod::StandardDeviation, {5.5 - 1.5 * sd, 5.5 - 0.5 * sd, 5.5 + 0.5 * sd, 5.5 + 1.5 * sd, 10}},
  };
  for (const auto& c : cases) expect_near(class_breaks(v, 5, c.m), c.want, class_method_name(c.m).data());
}

TEST(ClassBreaks, NaturalBreaksFindsClusters) {
  std::vector<double> v = {1, 2, 3, 10, 11, 12, 20, 21, 22};
  EXPECT_EQ(class_breaks(v, 3, ClassMethod::NaturalBreaks), (std::vector<double>{3, 12, 22}));
  // More classes than values: one class per value at most.
  EXPECT_EQ(class_breaks(std::vector<double>{1, 5}, 4, ClassMethod::NaturalBreaks), (std::vector<double>{1, 5}));
}

TEST(ClassBreaks, NaturalBreaksSamplesLargeInputsAndKeepsTheMaximum) {
  std::vector<double> v;
  for (int i = 0; i < 5000; ++i) v.push_back(i < 2500 ? i * 0.001 : 100 + i * 0.001);
  v.back() = 12345.678;
  auto b = class_breaks(v, 2, ClassMethod::NaturalBreaks);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_NEAR(b[0], 2.495, 1e-9);  // the last sampled value of the low cluster (every fifth)
  EXPECT_EQ(b[1], 12345.678);
}

TEST(ClassBreaks, HeadTailSplitsTheHeavyTail) {
  std::vector<double> v = {1, 1, 1, 1, 1, 1, 1, 2, 4, 20};
  expect_near(class_breaks(v, 4, ClassMethod::HeadTailBreaks), {3.3, 12, 20}, "head/tail");
}

TEST(ClassBreaks, DegenerateInputs) {
  EXPECT_TRUE(class_breaks({}, 5, ClassMethod::Quantile).empty());
  EXPECT_EQ(class_breaks(std::vector<double>{7, 7, 7}, 5, ClassMethod::Quantile), (std::vector<double>{7}));
  EXPECT_EQ(class_breaks(one_to_ten(), 1, ClassMethod::Quantile), (std::vector<double>{10}));
  // Quantile over repeated values merges equal breaks.
  std::vector<double> rep = {1, 1, 1, 1, 1, 1, 1, 1, 2, 3};
  EXPECT_EQ(class_breaks(rep, 4, ClassMethod::Quantile), (std::vector<double>{1, 3}));
  // Geometric interval with a minimum of 0 uses the 101-based progression.
  expect_near(class_breaks(std::vector<double>{0, 100}, 2, ClassMethod::GeometricInterval),
              {(std::sqrt(101.0) - 1), 100}, "geometric from 0");
}

TEST(ClassMethodNames, ParsesTypedNames) {
  struct Case {
    const char* in;
    std::optional<ClassMethod> want;
  } cases[] = {
      {"JENKS", ClassMethod::NaturalBreaks},  {"NaturalBreaks", ClassMethod::NaturalBreaks},
      {" Quantile ", ClassMethod::Quantile},  {"Head/Tail Breaks", ClassMethod::HeadTailBreaks},
      {"HeadTailBreaks", ClassMethod::HeadTailBreaks}, {"stddev", ClassMethod::StandardDeviation},
      {"head-tail", std::nullopt},            {"natural-breaks", std::nullopt},
      {"std dev", std::nullopt},              {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_class_method(c.in), c.want) << c.in;
  for (int i = 0; i < 8; ++i) {
    auto m = static_cast<ClassMethod>(i);
    EXPECT_EQ(class_method_from_name(class_method_name(m)), m);
  }
}

}  // namespace
}  // namespace tolvane::map
