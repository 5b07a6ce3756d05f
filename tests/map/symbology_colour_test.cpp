#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "map/symbology/colour.hpp"

namespace tolvane::map {
namespace {

TEST(ColourHex, ReadsSixAndEightDigitsWithSpacesAndHashes) {
  struct Case {
    const char* in;
    std::optional<Rgba> want;
  } cases[] = {
      {"#ff8800", Rgba{255, 136, 0, 255}},
      {"FF8800", Rgba{255, 136, 0, 255}},
      {"  #ff8800\t", Rgba{255, 136, 0, 255}},
      {"\xC2\xA0#ff8800", Rgba{255, 136, 0, 255}},  // no-break space trimmed
      {"##ff8800", Rgba{255, 136, 0, 255}},
      {"#ff880080", Rgba{255, 136, 0, 128}},
      {"#fff", std::nullopt},
      {"#ff88001", std::nullopt},
      {"gg8800", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"#ff88\xC3\xA9", std::nullopt},  // a two-byte character is never split
  };
  for (const auto& c : cases) EXPECT_EQ(color::parse_hex(c.in), c.want) << c.in;
}

TEST(ColourHex, WritesUpperCaseAndAlphaOnlyWhenNotOpaque) {
  EXPECT_EQ(color::to_hex({255, 136, 0, 255}), "#FF8800");
  EXPECT_EQ(color::to_hex({255, 136, 0, 0}), "#FF880000");
  for (Rgba c : {Rgba{1, 2, 3, 4}, Rgba{0, 0, 0, 255}, Rgba{255, 255, 255, 254}})
    EXPECT_EQ(color::parse_hex(color::to_hex(c)), c);
}

TEST(ColourArithmetic, LerpRoundsHalfAwayAndClampsT) {
  Rgba black{0, 0, 0, 255}, white{255, 255, 255, 255};
  EXPECT_EQ(color::lerp(black, white, 0.5), (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(color::lerp(black, white, 2), white);
  EXPECT_EQ(color::lerp(black, white, -1), black);
  EXPECT_EQ(color::lerp(Rgba{0, 0, 0, 0}, white, 0.5).a, 128);
}

TEST(ColourArithmetic, ShadeDarkensBelowOneAndLightensAbove) {
  Rgba c{100, 200, 50, 77};
  EXPECT_EQ(color::shade(c, 0.6), (Rgba{60, 120, 30, 77}));
  EXPECT_EQ(color::shade(c, 1.5), (Rgba{178, 228, 153, 77}));
  EXPECT_EQ(color::shade(c, 2), (Rgba{255, 255, 255, 77}));
}

TEST(ColourRecord, AcceptsExactlyFourWholeNumbers) {
  using nlohmann::json;
  EXPECT_EQ(color::from_json(json::parse("[1,2,3,255]")), (Rgba{1, 2, 3, 255}));
  for (const char* bad : {"[255.0,0,0,255]", "[-1,0,0,0]", "[256,0,0,0]", "[1,2,3]",
                          "[1,2,3,4,5]", "\"#ff0000\"", "null"})
    EXPECT_EQ(color::from_json(json::parse(bad)), std::nullopt) << bad;
}

}  // namespace
}  // namespace tolvane::map
