#include <gtest/gtest.h>

#include <cmath>

#include "render/map/post_process.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace {

Pixmap filled(uint32_t w, uint32_t h, Rgba8 c) {
  auto p = Pixmap::create(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) p->set_pixel(x, y, c);
  return std::move(*p);
}

size_t changed(const Pixmap& a, const Pixmap& b) {
  size_t n = 0;
  for (uint32_t y = 0; y < a.height(); ++y)
    for (uint32_t x = 0; x < a.width(); ++x) n += !(a.pixel(x, y) == b.pixel(x, y));
  return n;
}

map::ViewEffects none() { return {}; }

void run(Pixmap& p, map::ViewEffects e, ColourVision v = ColourVision::Normal) { post_process(p, e, v, nullptr); }

}  // namespace

TEST(MapPostProcess, OnlyRealEffectsCount) {
  EXPECT_FALSE(flat_effects_active(none(), ColourVision::Normal));  // stars alone never touch a flat frame
  auto e = none();
  e.sepia = 10;
  EXPECT_TRUE(flat_effects_active(e, ColourVision::Normal));
  EXPECT_TRUE(flat_effects_active(none(), ColourVision::Tritanopia));

  Pixmap p = filled(8, 8, {10, 200, 30, 255});
  Pixmap before = std::move(*p.clone());
  run(p, none());
  EXPECT_EQ(changed(p, before), 0u);
}

TEST(MapPostProcess, ColourStage) {
  struct Case {
    const char* what;
    map::ViewEffects e;
    ColourVision v;
    Rgba8 want;
  };
  auto with = [](auto f) {
    map::ViewEffects e;
    f(e);
    return e;
  };
  const Case cases[] = {
      {"contrast -100 gives middle grey", with([](auto& e) { e.contrast = -100; }), ColourVision::Normal, {128, 128, 128, 255}},
      {"plus brightness", with([](auto& e) { e.contrast = -100; e.brightness = 20; }), ColourVision::Normal, {179, 179, 179, 255}},
      {"saturation -100 gives grey", with([](auto& e) { e.saturation = -100; }), ColourVision::Normal, {54, 54, 54, 255}},
      {"achromatopsia", none(), ColourVision::Achromatopsia, {127, 127, 127, 255}},
  };
  for (const Case& c : cases) {
    Pixmap p = filled(4, 4, {255, 0, 0, 255});
    run(p, c.e, c.v);
    Rgba8 got = p.pixel(1, 1);
    EXPECT_NEAR(got.r, c.want.r, 1) << c.what;
    EXPECT_NEAR(got.g, c.want.g, 1) << c.what;
    EXPECT_NEAR(got.b, c.want.b, 1) << c.what;
    EXPECT_EQ(got.a, 255) << c.what;
  }

  // A half-transparent pixel stays premultiplied under its alpha.
  Pixmap half = filled(2, 2, {128, 0, 0, 128});
  run(half, with([](auto& e) { e.brightness = 100; }));
  EXPECT_EQ(half.pixel(0, 0), (Rgba8{128, 128, 128, 128}));

  // The vignette darkens the corners by 42 per cent and leaves the centre.
  Pixmap v = filled(9, 9, {255, 255, 255, 255});
  run(v, with([](auto& e) { e.vignette = true; }));
  EXPECT_NEAR(v.pixel(0, 0).r, 148, 1);
  EXPECT_GE(v.pixel(4, 4).r, 254);
}

TEST(MapPostProcess, WeatherAndBlur) {
  const Rgba8 white{255, 255, 255, 255};
  Pixmap p = filled(100, 100, white), before = std::move(*p.clone());
  map::ViewEffects rain;
  rain.weather = map::Weather::Rain;
  run(p, rain);
  size_t n = changed(p, before);
  EXPECT_GT(n, 0u);
  EXPECT_LE(n, 11u * 10);  // 11 streaks of 10 pixels
  Pixmap s = filled(100, 100, {0, 0, 0, 255});
  map::ViewEffects snow;
  snow.weather = map::Weather::Snow;
  run(s, snow);
  size_t flakes = 0;
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 100; ++x) flakes += s.pixel(x, y).r != 0;
  EXPECT_GT(flakes, 0u);
  EXPECT_LE(flakes, 7u * 4);
  Pixmap small = filled(20, 20, white), small_before = std::move(*small.clone());
  run(small, rain);
  EXPECT_EQ(changed(small, small_before), 0u);

  // Haze is strongest at the top.
  Pixmap h = filled(10, 10, {0, 0, 0, 255});
  map::ViewEffects haze;
  haze.weather = map::Weather::Haze;
  run(h, haze);
  EXPECT_EQ(h.pixel(0, 0).r, 68);           // 0.3 of 226
  EXPECT_EQ(h.pixel(0, 9).r, 31);           // 0.138 of 226

  // Tilt-shift keeps the sharp middle band exactly.
  auto striped = Pixmap::create(8, 900);
  for (uint32_t y = 0; y < 900; ++y)
    for (uint32_t x = 0; x < 8; ++x) striped->set_pixel(x, y, x % 2 ? white : Rgba8{0, 0, 0, 255});
  Pixmap t = std::move(*striped->clone());
  map::ViewEffects tilt;
  tilt.tilt_shift = true;
  run(t, tilt);
  EXPECT_EQ(t.pixel(1, 450), white);
  EXPECT_EQ(t.pixel(1, 300), white);
  EXPECT_NE(t.pixel(1, 10), white);

  // Edges need 3 x 3 pixels.
  Pixmap tiny = filled(2, 2, white), tiny_before = std::move(*tiny.clone());
  map::ViewEffects edges;
  edges.edges = true;
  run(tiny, edges);
  EXPECT_EQ(changed(tiny, tiny_before), 0u);
}

TEST(MapPostProcess, DaylightDarkness) {
  auto at = [](double lon, double lat) {
    return [=](double, double) { return std::optional<std::pair<double, double>>{{lon, lat}}; };
  };
  EXPECT_FLOAT_EQ(daylight_darkness_grid(1, 1, 4, at(0, 23.44), 12 * 3600, 172)[0], 0.0f);
  EXPECT_FLOAT_EQ(daylight_darkness_grid(1, 1, 4, at(0, 0), 0, 172)[0], 0.6f);
  EXPECT_FLOAT_EQ(daylight_darkness_grid(1, 1, 4, at(0, 0), -86400, 172)[0], 0.6f);  // negative times wrap
  auto nowhere = [](double, double) { return std::optional<std::pair<double, double>>{}; };
  EXPECT_FLOAT_EQ(daylight_darkness_grid(1, 1, 4, nowhere, 0, 172)[0], 0.0f);

  // A night-time picture is shaded toward the night colour.
  Pixmap p = filled(8, 8, {255, 255, 255, 255});
  map::ViewEffects e;
  e.sun_time = 0;  // midnight at longitude 0
  post_process(p, e, ColourVision::Normal, at(0, 0));
  EXPECT_EQ(p.pixel(0, 0).r, 107);  // 0.4 x 255 + 0.6 x 8
}

TEST(MapPostProcess, TwilightDarknessFollowsTheSun) {
  // London, 21 December 2024, 16:30 UTC (1734798600 s): NOAA's solar position equations put
  // the sun 5.52 degrees below the horizon, a darkness of 0.6 × 5.52 / 6 = 0.552. The shading
  // uses a simpler sun (no equation of time), so it may differ by a few hundredths.
  auto london = [](double, double) { return std::optional<std::pair<double, double>>{{-0.1276, 51.5072}}; };
  const double t = 1734798600;
  const float d = daylight_darkness_grid(1, 1, 4, london, t, 355.6875)[0];
  EXPECT_NEAR(d, 0.552, 0.03);
  // Through the picture pass the day of the year comes from the calendar (355.6875 in a leap year).
  Pixmap p = filled(8, 8, {255, 255, 255, 255});
  map::ViewEffects e;
  e.sun_time = t;
  post_process(p, e, ColourVision::Normal, london);
  const Rgba8 px = p.pixel(3, 3);
  EXPECT_NEAR(px.r, (1 - d) * 255 + d * 8, 1);
  EXPECT_NEAR(px.b, (1 - d) * 255 + d * 40, 1);
  EXPECT_NEAR(px.r, (1 - 0.552) * 255 + 0.552 * 8, 8);
  // At noon in June the sun stands 61.9 degrees high over London (NOAA): no darkness.
  EXPECT_FLOAT_EQ(daylight_darkness_grid(1, 1, 4, london, 1718971200, 172.5)[0], 0.0f);
}
