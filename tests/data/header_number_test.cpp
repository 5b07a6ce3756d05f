#include <cmath>

#include <gtest/gtest.h>

#include "data/header_number.hpp"

namespace tolvane::data {
namespace {

using text::HeaderNumber;

TEST(HeaderNumber, Table) {
  const __int128 min128 = -static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1) - 1;
  struct Case {
    std::string in;
    std::optional<HeaderNumber> want;
  } cases[] = {
      {" 42 ", HeaderNumber{static_cast<__int128>(42)}},
      {"-0", HeaderNumber{static_cast<__int128>(0)}},
      {"+7", HeaderNumber{static_cast<__int128>(7)}},
      {"3.5", HeaderNumber{3.5}},
      {"1e3", HeaderNumber{1000.0}},
      {std::string(41, '9'), HeaderNumber{1e41}},
      {"170141183460469231731687303715884105727",
       HeaderNumber{static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1)}},
      {"-170141183460469231731687303715884105728", HeaderNumber{min128}},
      {"-Infinity", HeaderNumber{-HUGE_VAL}},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text::parse_header_number(c.in), c.want) << c.in;
  auto nan = text::parse_header_number("NaN");
  ASSERT_TRUE(nan && std::holds_alternative<double>(*nan));
  EXPECT_TRUE(std::isnan(std::get<double>(*nan)));
}

TEST(HeaderNumber, XmlElementNumber) {
  EXPECT_EQ(xml::element_number("<X><WKID> 2193 </WKID><LatestWKID>2193</LatestWKID></X>", "WKID"), 2193u);
  EXPECT_EQ(xml::element_number("<WKID></WKID>", "WKID"), std::nullopt);
  EXPECT_EQ(xml::element_number("<WKID>+12</WKID>", "WKID"), 12u);
  EXPECT_EQ(xml::element_number("<WKID>4294967296</WKID>", "WKID"), std::nullopt);
  EXPECT_EQ(xml::element_number("<WKID>-1</WKID>", "WKID"), std::nullopt);
  EXPECT_EQ(xml::element_number("<Other>5</Other>", "WKID"), std::nullopt);
  EXPECT_EQ(ascii_grid::not_text_error().fmt(), "not a text file");
}

}  // namespace
}  // namespace tolvane::data
