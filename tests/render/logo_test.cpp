#include "render/logo.hpp"

#include <gtest/gtest.h>

#include "png_decode.hpp"

namespace tolvane::render::logo {
namespace {

TEST(Logo, SizesAndPixels) {
  struct Case {
    std::uint32_t in, want;
  };
  for (const Case& c : {Case{0, 16}, Case{1, 16}, Case{16, 16}, Case{17, 17}, Case{5000, 1024}}) {
    auto pm = draw_logo(c.in);
    ASSERT_TRUE(pm);
    EXPECT_EQ(pm->width(), c.want);
    EXPECT_EQ(pm->pixel(0, 0).a, 0);
    EXPECT_EQ(pm->pixel(c.want - 1, c.want - 1).a, 0);
  }
  auto px = straight_pixels(512);
  ASSERT_TRUE(px);
  auto at = [&](int x, int y) { return &px->second[(std::size_t(y) * 512 + std::size_t(x)) * 4]; };
  // Between the stems: the tile gradient, about halfway from #00A4DB to #00269E.
  EXPECT_EQ(at(208, 300)[3], 255);
  EXPECT_LT(at(208, 300)[0], 10);
  EXPECT_NEAR(at(208, 300)[2], 190, 20);
  // On the middle stem: the light gradient.
  EXPECT_GT(at(256, 256)[0], 200);
  EXPECT_GT(at(256, 256)[2], 250);
  // The middle head is centred at (256, 120); the stem's cap ends at y 380.
  EXPECT_GT(at(256, 120)[0], 200);
  EXPECT_GT(at(256, 378)[0], 200);
  EXPECT_LT(at(256, 384)[0], 50);
}

TEST(Logo, IconFile) {
  auto ico = ico_bytes();
  ASSERT_TRUE(ico);
  const auto& b = *ico;
  EXPECT_EQ(b[2], 1);
  EXPECT_EQ(b[4], 7);
  // Seventh entry: 256 pixels written as 0; first image at byte 118.
  EXPECT_EQ(b[6 + 6 * 16], 0);
  EXPECT_EQ(b[6 + 6 * 16 + 1], 0);
  const std::uint32_t first = b[6 + 12] | b[6 + 13] << 8 | b[6 + 14] << 16 | std::uint32_t(b[6 + 15]) << 24;
  EXPECT_EQ(first, 118u);
  const std::uint32_t len = b[6 + 8] | b[6 + 9] << 8 | b[6 + 10] << 16 | std::uint32_t(b[6 + 11]) << 24;
  auto img = testing::decode_png(std::vector<std::uint8_t>(b.begin() + 118, b.begin() + 118 + len));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 16u);
}

TEST(Logo, Bitmaps) {
  auto bmp = bmp_bytes(16, 3, 1, 0, 0);
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->size(), 54u + 12);
  EXPECT_EQ((*bmp)[0], 'B');
  EXPECT_EQ((*bmp)[2], 66);  // file size
  EXPECT_EQ((*bmp)[54 + 9], 0);  // padding
  auto white = bmp_bytes(32, 32, 32, -32, 0);
  for (std::size_t i = 54; i < white->size(); ++i) ASSERT_EQ((*white)[i], 255);
  auto clamped = bmp_bytes(16, 0, 4000, 0, 0);
  EXPECT_EQ((*clamped)[18], 1);                       // width 0 becomes 1
  EXPECT_EQ((*clamped)[22] | (*clamped)[23] << 8, 2048);  // height 4000 becomes 2048
  // A canvas equal to the logo shows it on white: a corner stays white, the centre is logo-coloured.
  auto whole = bmp_bytes(64, 64, 64, 0, 0);
  const std::size_t row = 64 * 3;
  EXPECT_EQ((*whole)[54], 255);
  EXPECT_LT((*whole)[54 + 32 * row + 30 * 3 + 2], 250);  // red of a pixel on the tile
}

}  // namespace
}  // namespace tolvane::render::logo
