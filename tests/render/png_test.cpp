#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "render/png.hpp"
#include "png_decode.hpp"

namespace tolvane::render::png_writer_test {

// Noise over a gradient: the noise keeps bands from compressing, so each
// band's output outgrows its first buffer and the stream spans several IDAT
// chunks; the gradient gives the filters something to choose between.
std::vector<std::uint8_t> noisy_picture(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
      const bool noisy = (x / 64 + y / 48) % 2 == 0;
      p[0] = noisy ? std::uint8_t(rng()) : std::uint8_t(x);
      p[1] = noisy ? std::uint8_t(rng()) : std::uint8_t(y);
      p[2] = std::uint8_t(x + y);
      p[3] = noisy ? std::uint8_t(rng()) : 255;
    }
  return rgba;
}

size_t idat_count(const std::vector<std::uint8_t>& png) {
  size_t n = 0;
  for (size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t len = std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
                              std::uint32_t(png[at + 2]) << 8 | png[at + 3];
    if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT") ++n;
    at += 12 + len;
  }
  return n;
}

TEST(PngWriter, RowsComeBackExactlyFromAnyPictureSize) {
  struct Case {
    std::uint32_t w, h;
    size_t min_idat;
  };
  const Case cases[] = {{1, 1, 1}, {3, 33, 1}, {257, 95, 1}, {1200, 900, 2}, {1600, 451, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    auto rgba = noisy_picture(c.w, c.h, c.w * 31 + c.h);
    auto bytes = png::encode_rgba(c.w, c.h, rgba);
    ASSERT_TRUE(bytes);
    EXPECT_GE(idat_count(*bytes), c.min_idat);
    auto decoded = render::testing::decode_png(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.w);
    EXPECT_EQ(decoded->height, c.h);
    EXPECT_TRUE(decoded->rgba == rgba);
    auto again = png::encode_rgba(c.w, c.h, rgba);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == *bytes);
  }
}

}  // namespace tolvane::render::png_writer_test
