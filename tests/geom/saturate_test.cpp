#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "geom/saturate.hpp"

namespace tolvane::geom {
namespace {

TEST(SaturateCast, Bounds) {
  EXPECT_EQ(saturate_cast<int64_t>(std::nan("")), 0);
  EXPECT_EQ(saturate_cast<int64_t>(9.3e18), INT64_MAX);
  EXPECT_EQ(saturate_cast<int64_t>(-9.3e18), INT64_MIN);
  EXPECT_EQ(saturate_cast<int64_t>(-0.9), 0);
  EXPECT_EQ(saturate_cast<int32_t>(1e10), INT32_MAX);
  EXPECT_EQ(saturate_cast<uint8_t>(300.0), 255);
  EXPECT_EQ(saturate_cast<uint8_t>(-3.0), 0);
  EXPECT_EQ(saturate_cast<uint64_t>(std::numeric_limits<double>::infinity()), UINT64_MAX);
  EXPECT_EQ(saturate_cast<int16_t>(-12.7), -12);
}

}  // namespace
}  // namespace tolvane::geom
