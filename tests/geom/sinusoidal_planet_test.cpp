#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geom/planet.hpp"
#include "geom/sinusoidal.hpp"

using namespace tolvane::geom;

namespace {

std::string fault(std::string_view text) {
  auto r = sinusoidal::parse(text);
  auto* e = std::get_if<sinusoidal::ParseError>(&r);
  return e ? e->text : "<no fault>";
}

sinusoidal::Sinusoidal params(std::string_view text) {
  auto r = sinusoidal::parse(text);
  auto* s = std::get_if<sinusoidal::Sinusoidal>(&r);
  EXPECT_NE(s, nullptr) << text;
  return s ? *s : sinusoidal::Sinusoidal{};
}

}  // namespace

TEST(Sinusoidal, ParsesFigures) {
  auto modis = params("+proj=sinu +lon_0=0 +x_0=0 +y_0=0 +a=6371007.181 +b=6371007.181 +units=m +no_defs");
  EXPECT_EQ(modis.a, 6371007.181);
  EXPECT_EQ(modis.es, 0);
  auto wgs = params("+proj=sinu +ellps=WGS84 +datum=NAD27 +units=m +no_defs");  // ellps wins over datum
  double f = 1 / 298.257223563;
  EXPECT_DOUBLE_EQ(wgs.es, (2 - f) * f);
  auto grs = params("+proj=sinu");
  double g = 1 / 298.257222101;
  EXPECT_DOUBLE_EQ(grs.es, (2 - g) * g);
  EXPECT_TRUE(std::holds_alternative<sinusoidal::NotSinusoidal>(sinusoidal::parse("+proj=merc")));
  EXPECT_TRUE(std::holds_alternative<sinusoidal::NotSinusoidal>(sinusoidal::parse("+ellps=GRS80")));
}

TEST(Sinusoidal, Faults) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"+proj=sinu +foo=1", "+foo isn't supported in a sinusoidal projection"},
      {"+proj=sinu +k=0.9996", "a sinusoidal projection with a scale other than 1 isn't supported"},
      {"+proj=sinu +towgs84=1,0,0", "a sinusoidal projection with a datum shift isn't supported"},
      {"+proj=sinu +units=ft", "a sinusoidal projection in units other than metres isn't supported"},
      {"+proj=sinu +to_meter=0.3048", "a sinusoidal projection in units other than metres isn't supported"},
      {"+proj=sinu +pm=paris", "a sinusoidal projection with another prime meridian isn't supported"},
      {"+proj=sinu +ellps=wgs84", "unknown ellipsoid wgs84"},
      {"+proj=sinu +datum=ED50", "unknown datum ED50"},
      {"+proj=sinu +R=-1", "+proj=sinu +R=-1: not a possible sinusoidal projection"},
      {"+proj=sinu +lon_0=east", "+lon_0=east isn't a number"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.want) << c.text;
  EXPECT_EQ(fault("+proj=sinu +towgs84=0,0,0"), "<no fault>");
  std::string many = "+proj=sinu";
  for (int i = 0; i < 63; ++i) many += " +no_defs";
  EXPECT_EQ(fault(many + " +foo=1"), "<no fault>");  // the 65th token is not read
}

TEST(Sinusoidal, ForwardInverseRoundTripAndLimits) {
  for (const char* text : {"+proj=sinu +R=6371007.181", "+proj=sinu +ellps=WGS84 +lon_0=20 +x_0=1000 +y_0=-50"}) {
    auto s = params(text);
    for (auto [lon, lat] : {std::pair{0.0, 0.0}, {45.5, 60.25}, {-170, -80}, {20, 89.9}}) {
      auto xy = sinusoidal::forward(s, lon, lat);
      ASSERT_TRUE(xy);
      auto ll = sinusoidal::inverse(s, xy->first, xy->second);
      ASSERT_TRUE(ll) << text << " " << lon << " " << lat;
      EXPECT_NEAR(ll->first, lon, 1e-7);
      EXPECT_NEAR(ll->second, lat, 1e-9);
    }
  }
  auto s = params("+proj=sinu +R=1");
  EXPECT_FALSE(sinusoidal::forward(s, 0, 90.0001));
  auto wrapped = sinusoidal::forward(s, 181, 0);
  EXPECT_NEAR(wrapped->first, -179 * 0.017453292519943295, 1e-12);
  EXPECT_FALSE(sinusoidal::inverse(s, 3.2, 0));  // outside the outline
  EXPECT_FALSE(sinusoidal::inverse(s, NAN, 0));
}

TEST(Planet, ByNameAndScaling) {
  EXPECT_EQ(planet::by_name("  MARS ").name, "mars");
  EXPECT_EQ(planet::by_name("Mars").name, "mars");
  EXPECT_EQ(planet::by_name("").name, "earth");
  EXPECT_EQ(planet::by_name("mars moon").name, "earth");
  EXPECT_EQ(planet::by_name("ganymedeganymede").name, "earth");
  EXPECT_EQ(planet::bodies().size(), 12u);
  EXPECT_DOUBLE_EQ(planet::scale_length(planet::by_name("moon"), 1000), 1000 * 1737400 / 6371008.8);
  EXPECT_EQ(planet::scale_length(planet::by_name("earth"), 1234.5), 1234.5);
  double k = 1737400 / 6371008.8;
  EXPECT_DOUBLE_EQ(planet::scale_area(planet::by_name("moon"), 1), k * k);
}
