#include <gtest/gtest.h>

#include <cmath>

#include "analysis/geo_reference.hpp"
#include "analysis/numeric.hpp"

namespace tolvane::analysis {
namespace {

TEST(Numeric, LagSumsOfAnAlternatingSeries) {
  auto r = trend::lag_sums({1, -1, 1, -1}, 4, 0, 4, 4);
  EXPECT_EQ(r, (std::vector<double>{1, -0.75, 0.5, -0.25}));
}

TEST(Numeric, InitialWeightsAreSeededAndScaled) {
  uint64_t state = 42;
  auto layers = neural::init_layers({3, 4, 2}, state);
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].weights.size(), 12u);
  EXPECT_EQ(layers[1].weights.size(), 8u);
  EXPECT_EQ(layers[1].biases, (std::vector<float>{0, 0}));
  float bound = std::sqrt(2.0f / 3.0f);
  for (float w : layers[0].weights) {
    EXPECT_GE(w, -bound);
    EXPECT_LT(w, bound);
  }
  uint64_t zero = 0;
  auto flat = neural::init_layers({2, 1}, zero);
  for (float w : flat[0].weights) EXPECT_FLOAT_EQ(w, -1.0f);
  EXPECT_EQ(zero, 0u);
}

TEST(Numeric, SegmentsInTotalOrderAndPlanarAreas) {
  std::vector<selection::SegmentRecord> s = {{0, 0, 1, 2}, {0.0, 0, 1, 1}, {-0.0, 0, 1, 1}};
  selection::sort_segments(s);
  EXPECT_TRUE(std::signbit(s[0][0]));
  EXPECT_EQ(s[1], (selection::SegmentRecord{0, 0, 1, 1}));
  EXPECT_EQ(s[2], (selection::SegmentRecord{0, 0, 1, 2}));

  data::Ring unit{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
  data::Ring reversed(unit.rbegin(), unit.rend());
  EXPECT_EQ(geometry::planar_area({{unit}}), 1);
  EXPECT_EQ(geometry::planar_area({{reversed}}), 1);
  EXPECT_EQ(geometry::planar_area({{data::Ring{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}}), 0);
  std::vector<data::Polygon> holed = {{testing::box_ring(0, 0, 10, 10), testing::box_ring(2, 2, 4, 4)}};
  EXPECT_EQ(geometry::planar_area(holed), 96);
  EXPECT_EQ(geometry::coord_count(holed), 10u);
}

}  // namespace
}  // namespace tolvane::analysis
