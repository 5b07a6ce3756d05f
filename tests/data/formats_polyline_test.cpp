// Encoded polylines: the worked texts of the routing services' documentation
// and every refusal.
#include <gtest/gtest.h>

#include "data/formats/polyline/polyline.hpp"

namespace {

using tolvane::data::Point;
namespace polyline = tolvane::data::polyline;

TEST(EncodedPolyline, DecodesAtEitherPrecision) {
  // Google's documented example: (38.5, -120.2), (40.7, -120.95), (43.252, -126.453).
  auto google = polyline::decode("_p~iF~ps|U_ulLnnqC_mqNvxq`@", 5);
  ASSERT_TRUE(google) << google.error();
  ASSERT_EQ(google->size(), 3u);
  EXPECT_DOUBLE_EQ((*google)[0].x, -120.2);
  EXPECT_DOUBLE_EQ((*google)[0].y, 38.5);
  EXPECT_DOUBLE_EQ((*google)[2].x, -126.453);
  EXPECT_DOUBLE_EQ((*google)[2].y, 43.252);

  auto five = polyline::decode("_ibE_ibE_ibE_ibE", 5);
  ASSERT_TRUE(five);
  EXPECT_EQ(*five, (std::vector<Point>{{1, 1}, {2, 2}}));
  auto six = polyline::decode("_ibE_ibE_ibE_ibE", 6);
  ASSERT_TRUE(six);
  EXPECT_EQ(*six, (std::vector<Point>{{0.1, 0.1}, {0.2, 0.2}}));

  EXPECT_EQ(*polyline::decode("??", 5), (std::vector<Point>{{0, 0}}));
  EXPECT_TRUE(polyline::decode("", 5)->empty());
  EXPECT_TRUE(polyline::decode(" \t\n", 5)->empty());
  EXPECT_EQ(*polyline::decode("  ??\n", 5), (std::vector<Point>{{0, 0}}));

  auto valhalla = polyline::decode("_izlhA~rlgdF", 6);
  ASSERT_TRUE(valhalla) << valhalla.error();
  EXPECT_EQ(*valhalla, (std::vector<Point>{{-120.2, 38.5}}));
  // The poles and the antimeridian themselves are in range.
  EXPECT_EQ(*polyline::decode("_cidP?", 5), (std::vector<Point>{{0, 90}}));
}

TEST(EncodedPolyline, RefusalsNameTheirCause) {
  struct Case {
    const char* text;
    uint32_t precision;
    const char* error;
  };
  const Case cases[] = {
      {"??", 0, "precision is 1 to 10 (usually 5 or 6)"},
      {"??", 11, "precision is 1 to 10 (usually 5 or 6)"},
      {"?", 5, "the polyline ends after a latitude"},
      {"_ibE _ibE", 5, "' ' isn't part of an encoded polyline"},
      {"_ibE_", 5, "the polyline ends in the middle of a number"},
      {"_izlhA~rlgdF", 5, "the polyline leaves longitude/latitude (-1202, 385): is its precision 6?"},
      {"acidP?", 5, "the polyline leaves longitude/latitude (0, 90.00001): is its precision 6?"},
      {"??\xc3\xa9", 5, "'\xc3\x83' isn't part of an encoded polyline"},
      // Thirteen continuing bytes, then one more in range.
      {"~~~~~~~~~~~~~?", 5, "a number in the polyline is too long"},
      {"~~~~~~~~~~~~~", 5, "the polyline ends in the middle of a number"},
  };
  for (const auto& c : cases) {
    auto r = polyline::decode(c.text, c.precision);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(EncodedPolyline, ThirteenthByteFillsTheTopBits) {
  // The largest pattern: twelve full chunks and the low four bits of a thirteenth.
  std::string text(12, '~');
  text.push_back(static_cast<char>(63 + 15));
  size_t pos = 0;
  auto v = polyline::read_value(text, pos);
  ASSERT_TRUE(v);
  ASSERT_TRUE(*v);
  EXPECT_EQ(**v, std::numeric_limits<int64_t>::min());  // all ones zig-zag decoded
  EXPECT_EQ(pos, 13u);
}

}  // namespace
