#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "data/colour.hpp"
#include "data/colour_names.hpp"

namespace tolvane::data::color {
namespace {

TEST(Colour, Table) {
  struct Case {
    std::string text;
    std::optional<Rgba> want;
  } cases[] = {
      {"  Red ", Rgba{255, 0, 0, 255}},
      {"light blue", std::nullopt},
      {"transparent", Rgba{0, 0, 0, 0}},
      {"RebeccaPurple", Rgba{102, 51, 153, 255}},
      {"#abc", Rgba{170, 187, 204, 255}},
      {"#abcd", Rgba{170, 187, 204, 221}},
      {"#ABCDEF", Rgba{0xab, 0xcd, 0xef, 255}},
      {"#abcdef80", Rgba{0xab, 0xcd, 0xef, 0x80}},
      {"#abcde", std::nullopt},
      {"#ggg", std::nullopt},
      {"rgb(100%, 0%, 50%)", Rgba{255, 0, 128, 255}},
      {"rgb(300, -5, 0)", Rgba{255, 0, 0, 255}},
      {"rgba(0, 0, 0, 0.5)", Rgba{0, 0, 0, 128}},
      {"rgb(0 0 0 / 25%)", Rgba{0, 0, 0, 64}},
      {"rgb(255 0 0 / 50%)", Rgba{255, 0, 0, 128}},
      {"rgba(1, 2, 3)", Rgba{1, 2, 3, 255}},
      {"hsl(120, 100%, 50%)", Rgba{0, 255, 0, 255}},
      {"hsl(-120deg, 100%, 50%)", Rgba{0, 0, 255, 255}},
      {"hsl(0, 100, 50)", Rgba{255, 0, 0, 255}},
      {"hsla(240, 100%, 50%, 0.5)", Rgba{0, 0, 255, 128}},
      {"rgb(1, 2)", std::nullopt},
      {"rgb(1, 2, 3, 4, 5)", std::nullopt},
      {"rgb(1, 2, 3", std::nullopt},
      {"cmyk(0, 0, 0, 0)", std::nullopt},
      {"255, 128, 0", Rgba{255, 128, 0, 255}},
      {"255,128,0,127.5", Rgba{255, 128, 0, 128}},
      {"255, 128", std::nullopt},
      {"255.6, 0, 0", Rgba{255, 0, 0, 255}},
      {"1, 2, x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;

  std::string long_list = "1,2,3," + std::string(60, '0');  // 66 bytes: a CSS text, which fails
  EXPECT_EQ(parse(long_list), std::nullopt);
  auto spaced = [](size_t n) {
    std::string s = "rgb(1,";
    s.append(n, ' ');
    s += "2,3)";
    return s;
  };
  EXPECT_EQ(spaced(118).size(), 128u);
  EXPECT_EQ(parse_css(spaced(118)), (Rgba{1, 2, 3, 255}));
  EXPECT_EQ(parse_css(spaced(119)), std::nullopt);
}

TEST(Colour, NamedTableIsSortedAndComplete) {
  EXPECT_TRUE(std::is_sorted(kNamedColours.begin(), kNamedColours.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  for (const auto& c : kNamedColours) EXPECT_EQ(parse_css(c.name), (Rgba{c.r, c.g, c.b, 255})) << c.name;
}

}  // namespace
}  // namespace tolvane::data::color
