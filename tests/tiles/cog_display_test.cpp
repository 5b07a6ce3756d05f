// Display parameters in the fragment of a GeoTIFF address.
#include <gtest/gtest.h>

#include "tiles/cog/display.hpp"
#include "tiles/cog/ranges.hpp"

#include <cmath>

namespace tolvane::tiles::cog {
namespace {

TEST(CogDisplay, ParsesOnlyWholeParameterFragments) {
  const std::string base = "https://data.example.org/s2/T32TLT.tif";
  const std::string four = base + "#bands=4,3,2&range=0,3000";
  auto [b, p] = parse_fragment_params(four);
  EXPECT_EQ(b, base);
  EXPECT_EQ(p.bands, (std::vector<uint64_t>{3, 2, 1}));
  EXPECT_EQ(p.range, (std::pair<float, float>{0, 3000}));
  EXPECT_EQ(parse_fragment_params(std::string(base + "#bands= 1 , 2")).second.bands, (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(parse_fragment_params(base + "#bands=2,2").second.bands, (std::vector<uint64_t>{1, 1}));
  const std::string upper = base + "#dequantize=AEF";
  auto dq = parse_fragment_params(upper);
  EXPECT_EQ(dq.first, base);
  EXPECT_FALSE(dq.second.dequantize);
  EXPECT_TRUE(parse_fragment_params(base + "#dequantize=aef").second.dequantize);
  EXPECT_EQ(parse_fragment_params("https://a.org/x#y.tif#bands=1").first, "https://a.org/x#y.tif");
  for (std::string bad : {"#bands=0", "#bands=65536", "#bands=1,2,3,4", "#bands=", "#bands=a", "#range=5,5", "#range=5,1",
                          "#range=0,inf", "#range=7", "#page=2", "#", "#Bands=1", "#bands=-1", "#bands=1&&range=0,1"}) {
    const std::string address = base + bad;
    auto [whole, params] = parse_fragment_params(address);
    EXPECT_EQ(whole, address) << bad;
    EXPECT_EQ(params, CogDisplayParams{}) << bad;
  }
}

TEST(CogDisplay, WritesWhatItReads) {
  CogDisplayParams p;
  p.bands = {0, 2, 1};
  p.range = std::pair{-1.5f, 10.0f};
  p.dequantize = true;
  EXPECT_EQ(format_fragment(p), "#bands=1,3,2&range=-1.5,10&dequantize=aef");
  EXPECT_EQ(parse_fragment_params("https://a.org/c.tif" + format_fragment(p)).second, p);
  EXPECT_EQ(format_fragment({}), "");
  CogDisplayParams r;
  r.range = std::pair{0.1f, 123456792.0f};
  EXPECT_EQ(format_fragment(r), "#range=0.1,123456790");
  EXPECT_EQ(parse_fragment_params("x" + format_fragment(r)).second, r);
  EXPECT_EQ(address_with_fragment("https://a.org/c.tif#page=2", p), "https://a.org/c.tif#page=2" + format_fragment(p));
  EXPECT_EQ(address_with_fragment("https://a.org/c.tif#bands=1", {}), "https://a.org/c.tif");
}

TEST(CogDisplay, RangesBySampleTypeAndPercentiles) {
  EXPECT_EQ(type_range("UInt16", false), (ValueRange{0, 65535}));
  EXPECT_EQ(type_range("Int8", false), (ValueRange{-128, 127}));
  EXPECT_EQ(type_range("Float32", false), (ValueRange{0, 255}));
  EXPECT_EQ(type_range("UInt8", true), (ValueRange{0, 4}));
  auto dq = type_range("Int8", true);
  EXPECT_NEAR(dq.first, -(128 / 127.5) * (128 / 127.5), 1e-6);
  EXPECT_NEAR(dq.second, (127 / 127.5) * (127 / 127.5), 1e-6);
  EXPECT_TRUE(std::signbit(dequantize(-0.0f)));
  std::vector<float> v;
  for (int i = 0; i <= 100; ++i) v.push_back(float(i));
  v.push_back(NAN);
  v.push_back(INFINITY);
  EXPECT_EQ(percentile_range(v), (ValueRange{2, 98}));
  EXPECT_EQ(percentile_range({5, 5, 5}), (ValueRange{5, 6}));
  EXPECT_EQ(percentile_range({NAN}), (ValueRange{0, 1}));
}

}  // namespace
}  // namespace tolvane::tiles::cog
