#include <gtest/gtest.h>

#include <cmath>

#include "render/map/pixels.hpp"
#include "render/map/point_bins.hpp"

using namespace tolvane;
using namespace tolvane::render;

TEST(MapPixels, CompositePremultipliedOverOpaque) {
  std::vector<uint8_t> dst{0, 0, 255, 255, 0, 0, 255, 255};
  PremulImage src{2, 1, {128, 0, 0, 128, 9, 9, 9, 0}};
  EXPECT_EQ(composite_premultiplied({dst, 2, 1}, src, 0, 0), 2u);
  EXPECT_EQ((std::vector<uint8_t>(dst.begin(), dst.begin() + 4)), (std::vector<uint8_t>{128, 0, 127, 255}));
  EXPECT_EQ(dst[6], 255);  // alpha 0 leaves the destination
  composite_premultiplied({dst, 2, 1}, src, 5, 5);  // no overlap: untouched
  composite_premultiplied({dst, 2, 1}, src, -1, 0);  // clipped at the left
  EXPECT_EQ(dst[6], 255);
}

TEST(MapPixels, SplatDotSpreadsBilinearly) {
  std::vector<uint8_t> px(30 * 30 * 4, 0);
  PixelTarget t{px, 30, 30};
  auto alpha = [&](int x, int y) { return px[(size_t(y) * 30 + x) * 4 + 3]; };
  splat_dot(t, 10.5f, 20.5f, 0xff0000ffu, 1);
  EXPECT_EQ(alpha(10, 20), 255);
  EXPECT_EQ(px[(20 * 30 + 10) * 4], 255);
  EXPECT_EQ(alpha(11, 20), 0);
  std::fill(px.begin(), px.end(), 0);
  splat_dot(t, 11.0f, 20.5f, 0xff0000ffu, 1);
  EXPECT_EQ(alpha(10, 20), 128);
  EXPECT_EQ(alpha(11, 20), 128);
  std::fill(px.begin(), px.end(), 0);
  splat_dot(t, 0.0f, 0.0f, 0xff0000ffu, 1);  // three taps fall off the raster
  EXPECT_EQ(alpha(0, 0), 64);
  splat_dot(t, NAN, 1, 0xff0000ffu, 1);
  splat_dot(t, 1e30f, 1, 0xff0000ffu, 1);
}

TEST(MapPointBins, HexagonAndSquareKeys) {
  const float o = 10;
  struct Case {
    float x, y;
    BinKey hex;
  };
  const Case cases[] = {
      {0, 0, {0, 0}},
      {0.8660254f * o, 1.5f * o, {0, 1}},
      {0, 1.5f * o, {-1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_bin_key(c.x, c.y, o), c.hex) << c.x << "," << c.y;
  EXPECT_EQ(square_bin_key(10, 5, o), (BinKey{1, 0}));
  EXPECT_EQ(square_bin_key(-3, 5, o), (BinKey{-1, 0}));
  EXPECT_EQ(bin_cell_size(1, 2), 4);
  EXPECT_EQ(bin_cell_size(2, 1000), 800);
}

TEST(MapPointBins, CountsVisiblePointsOnTheGrownCanvas) {
  RenderView v{100, 100, 1, 0, 0, 1, 0, 0, 0};
  DrawContext ctx{&v};
  data::Geometry a = data::Point{-52, 0};  // device x = -2: one cell left, still counted
  data::Geometry b = data::MultiPoint{{{1, 1}, {2, 2}}};
  data::Geometry far = data::Point{500, 0};
  data::Geometry hidden = data::Point{3, 3};
  std::vector<const data::Geometry*> geoms{&a, &b, &far, nullptr, &hidden};
  data::Mask mask{1, 1, 1, 1, 0};
  BinTable t;
  bin_points(t, 100, 100, ctx, geoms, mask, 10, false);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ((t[{-1, 5}]), 1u);
  EXPECT_EQ((t[{5, 4}]), 2u);
}

TEST(MapPointBins, RampPositionByLogCount) {
  EXPECT_EQ(bin_ramp_position(5, 1), 1);
  EXPECT_DOUBLE_EQ(bin_ramp_position(1, 100), 0.15);
  EXPECT_DOUBLE_EQ(bin_ramp_position(100, 100), 1);
  auto hex = bin_outline({0, 1}, 10, true);
  ASSERT_EQ(hex.size(), 6u);
  EXPECT_NEAR(hex[0].x, 8.660254f + 10 * std::cos(-0.5235988f), 1e-4);
}
