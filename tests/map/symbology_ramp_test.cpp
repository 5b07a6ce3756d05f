#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "map/symbology/colour.hpp"
#include "map/symbology/palette_table.hpp"
#include "map/symbology/ramp.hpp"

namespace tolvane::map {
namespace {

using nlohmann::json;

std::string hex_at(const Ramp& r, double t) { return color::to_hex(r.color_at(t)); }
std::string hex_class(const Ramp& r, uint64_t i, uint64_t n) {
  return color::to_hex(r.categorical_color(i, n));
}

TEST(RampSampling, BuiltInTablesAtPositions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    BuiltInRamp ramp;
    double t;
    const char* want;
  } cases[] = {
      {BuiltInRamp::Viridis, 0, "#440154"},   {BuiltInRamp::Viridis, 1, "#FDE725"},
      {BuiltInRamp::Viridis, 0.5, "#21918C"}, {BuiltInRamp::Ember, 0.125, "#FEDEA8"},
      {BuiltInRamp::Ember, nan, "#FFF3D6"},   {BuiltInRamp::Ember, inf, "#FFF3D6"},
      {BuiltInRamp::Ember, -5, "#FFF3D6"},    {BuiltInRamp::Ember, 7, "#8E1B3A"},
      {BuiltInRamp::Topo, 0.4999, "#FBFDCB"}, {BuiltInRamp::Topo, 0.5, "#0D2514"},
      {BuiltInRamp::Oleron, 1, "#FDFDE6"},    {BuiltInRamp::Harbour, 0.05, "#3B7DD8"},
      {BuiltInRamp::Harbour, 0.06, "#E87A41"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex_at(Ramp(c.ramp), c.t), c.want) << Ramp(c.ramp).name() << " at " << c.t;
}

TEST(RampSampling, ClassColours) {
  EXPECT_EQ(hex_class(Ramp(BuiltInRamp::Harbour), 12, 3), "#4CAF7A");
  EXPECT_EQ(hex_class(*Ramp::by_name("tab10"), 10, 20), "#1F77B4");
  EXPECT_EQ(hex_class(Ramp(BuiltInRamp::Greys), 0, 1), "#777777");
  EXPECT_EQ(hex_class(Ramp(BuiltInRamp::Greys), 0, 3), "#F4F4F4");
  EXPECT_EQ(hex_class(Ramp(BuiltInRamp::Greys), 1, 3), "#8E8E8E");
  EXPECT_EQ(hex_class(Ramp(BuiltInRamp::Greys), 2, 3), "#222222");
}

TEST(RampSampling, CustomRampClassesTakeStopsWhenCountsMatch) {
  auto c = CustomRamp::build("four", RampKind::Sequential,
                             {{0.0, Rgba{0, 0, 0, 255}},
                              {0.1, Rgba{100, 0, 0, 255}},
                              {0.2, Rgba{0, 100, 0, 255}},
                              {1.0, Rgba{0, 0, 200, 255}}});
  ASSERT_TRUE(c);
  Ramp r(*c);
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(r.categorical_color(i, 4), c->stops[i].color);
  for (uint64_t i = 0; i < 5; ++i)
    EXPECT_EQ(r.categorical_color(i, 5), r.color_at(double(i) / 4.0)) << i;
  EXPECT_EQ(r.color_at(0.15), (Rgba{50, 50, 0, 255}));
}

TEST(RampSampling, CustomRampHardStepAndEmpty) {
  auto c = CustomRamp::build("step", RampKind::Sequential,
                             {{0.0, Rgba{255, 0, 0, 255}},
                              {0.5, Rgba{255, 0, 0, 255}},
                              {0.5, Rgba{0, 0, 255, 255}},
                              {1.0, Rgba{0, 0, 255, 255}}});
  ASSERT_TRUE(c);
  EXPECT_EQ(Ramp(*c).color_at(0.5), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(Ramp(*c).color_at(0.5000001), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(Ramp(CustomRamp{}).color_at(0.3), (Rgba{128, 128, 128, 255}));
}

TEST(RampSampling, PalettesBlendBetweenStops) {
  EXPECT_EQ(hex_at(Ramp::gray(), 0.5), "#808080");
  EXPECT_EQ(Ramp::gray().name(), "gray");
  EXPECT_EQ(hex_at(*Ramp::by_name("hot"), 1), "#FFFFFF");
  EXPECT_EQ(hex_at(*Ramp::by_name("bwr"), 128.0 / 255.0), "#FFFEFE");
}

// flag and prism are matplotlib's sine formulas; their tables keep 228 and
// 217 stops and stay within two units of the formulas, rounded to bytes, at
// every one of the 256 sample positions.
TEST(RampSampling, FlagAndPrismFollowTheirFormulas) {
  auto clip = [](double v) { return std::lround(std::clamp(v, 0.0, 1.0) * 255); };
  struct Case {
    const char* name;
    size_t stops;
    double (*r)(double), (*g)(double), (*b)(double);
  } cases[] = {
      {"flag", 228, [](double x) { return 0.75 * std::sin((x * 31.5 + 0.25) * M_PI) + 0.5; },
       [](double x) { return std::sin(x * 31.5 * M_PI); },
       [](double x) { return 0.75 * std::sin((x * 31.5 - 0.25) * M_PI) + 0.5; }},
      {"prism", 217, [](double x) { return 0.75 * std::sin((x * 20.9 + 0.25) * M_PI) + 0.67; },
       [](double x) { return 0.75 * std::sin((x * 20.9 - 0.25) * M_PI) + 0.33; },
       [](double x) { return -1.1 * std::sin(x * 20.9 * M_PI); }},
  };
  for (const auto& c : cases) {
    const auto* row = std::find_if(palettes::kPalettes.begin(), palettes::kPalettes.end(),
                                   [&](const auto& p) { return p.name == c.name; });
    ASSERT_NE(row, palettes::kPalettes.end());
    EXPECT_EQ(row->stops.size(), c.stops) << c.name;
    auto ramp = Ramp::by_name(c.name);
    ASSERT_TRUE(ramp);
    for (int i = 0; i < 256; ++i) {
      double x = i / 255.0;
      Rgba got = ramp->color_at(x);
      EXPECT_LE(std::abs(got.r - clip(c.r(x))), 2) << c.name << " " << i;
      EXPECT_LE(std::abs(got.g - clip(c.g(x))), 2) << c.name << " " << i;
      EXPECT_LE(std::abs(got.b - clip(c.b(x))), 2) << c.name << " " << i;
    }
  }
}

TEST(RampByName, FourPassesInOrder) {
  struct Case {
    const char* in;
    const char* want;  // name() of the result, or "" for none
  } cases[] = {
      {"  Red\u2013Blue ", "Diverging"}, {"red\u2013blue", "Diverging"}, {"Red-Blue", ""},
      {"GRAY", "gray"},                  {"Greys", "Greys"},             {"greys", "Greys"},
      {"thermal", "Thermal"},  /* the thermal palette has no definition here */
      {"Thermal", "Thermal"},         {"terrain", "terrain"},
      {"Terrain", "Terrain"},            {"viridis", "Viridis"},         {"Turbo (rainbow)", "Turbo"},
      {"nope", ""},
  };
  for (const auto& c : cases) {
    auto r = Ramp::by_name(c.in);
    EXPECT_EQ(r ? r->name() : std::string(), c.want) << c.in;
  }
  EXPECT_TRUE(Ramp::by_name("terrain")->v.index() == 1);  // the palette, not the built-in
  EXPECT_TRUE(Ramp(BuiltInRamp::Harbour).is_qualitative());
  EXPECT_TRUE(Ramp::by_name("Set1")->is_qualitative());
  EXPECT_FALSE(Ramp(BuiltInRamp::Viridis).is_qualitative());
}

TEST(RampFromStops, ReadsColoursThenChecks) {
  CustomRampFile rec{"long", RampKind::Sequential, {}};
  for (int i = 0; i < 300; ++i) rec.stops.push_back({std::nullopt, "#102030"});
  EXPECT_EQ(Ramp::from_stops(rec).error(), "long: a colour ramp has 2 to 256 stops, not 257");
  rec.stops = {{std::nullopt, "#000000"}, {std::nullopt, "#12345"}};
  EXPECT_EQ(Ramp::from_stops(rec).error(), "'#12345' is not a colour (#RRGGBB or #RRGGBBAA)");
}

TEST(RampRecord, RoundTripsEveryVariant) {
  auto custom = CustomRamp::build("mine", RampKind::Diverging,
                                  {{std::nullopt, Rgba{1, 2, 3, 255}}, {0.7, Rgba{4, 5, 6, 7}},
                                   {std::nullopt, Rgba{8, 9, 10, 255}}});
  ASSERT_TRUE(custom);
  for (const Ramp& r : {Ramp(BuiltInRamp::Topo), Ramp::gray(), Ramp(*custom)}) {
    auto back = Ramp::from_json(json::parse(r.to_json().dump()));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
  }
  EXPECT_EQ(Ramp(BuiltInRamp::Topo).to_json().dump(), "\"Topo\"");
  EXPECT_EQ(Ramp::gray().to_json().dump(), R"({"Matplotlib":"gray"})");
}

}  // namespace
}  // namespace tolvane::map
