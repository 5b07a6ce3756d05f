#include <gtest/gtest.h>

#include <cmath>

#include "render/canvas.hpp"
#include "render/map/fill_patterns.hpp"
#include "render/map/paint_util.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace {

const map::Rgba kRed{255, 0, 0, 255};

map::FillPattern hatch(float spacing, float width, float angle = 0, float offset = 0) {
  return {map::HatchFill{angle, spacing, width, offset}};
}

map::FillPattern dots(float spacing, float size, float displace_x = 0) {
  map::DotsFill d;
  d.spacing = {spacing, spacing};
  d.size = size;
  d.displacement = {displace_x, 0};
  return {d};
}

// The pattern filled over the whole canvas.
Canvas painted(const PatternPaint& p, uint32_t w, uint32_t h) {
  auto c = Canvas::create(w, h);
  c->fill_rect(RectF{0, 0, float(w), float(h)}, p.paint(), Affine{});
  return std::move(*c);
}

}  // namespace

TEST(MapFillPatterns, HatchTileIsOneBandPerPeriod) {
  clear_pattern_tiles();
  auto p = pattern_paint(hatch(8, 1), kRed, 1, 0, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tile->width(), 4u);
  EXPECT_EQ(p->tile->height(), 8u);
  // The band spans rows 3.5 to 4.5: two rows half covered, the rest clear.
  EXPECT_NEAR(p->tile->pixel(1, 3).a, 128, 1);
  EXPECT_NEAR(p->tile->pixel(1, 4).a, 128, 1);
  EXPECT_EQ(p->tile->pixel(1, 2).a, 0);
  EXPECT_EQ(p->tile->pixel(1, 5).a, 0);

  // A wide period is drawn on at most 512 rows and stretched back.
  auto wide = pattern_paint(hatch(600, 1), kRed, 1, 0, 0);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->tile->height(), 512u);
  EXPECT_FLOAT_EQ(wide->transform.sy, 600.0f / 512.0f);

  // Angle and offset only move the paint: the tile is shared.
  auto turned = pattern_paint(hatch(8, 1, 45, 3), kRed, 1, 7, 9);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->tile.get(), p->tile.get());
  EXPECT_EQ(pattern_tiles_cached(), 2u);

  EXPECT_FALSE(pattern_paint({map::SolidFill{}}, kRed, 1, 0, 0));
  // Periods that are not positive make no paint rather than one without an inverse.
  EXPECT_FALSE(pattern_paint(hatch(0, 1), kRed, 1, 0, 0));
  EXPECT_FALSE(pattern_paint(hatch(8, 1), kRed, 0, 0, 0));
  EXPECT_FALSE(pattern_paint(dots(0, 3), kRed, 1, 0, 0));
  EXPECT_FALSE(pattern_paint(dots(10, 3), kRed, NAN, 0, 0));
  EXPECT_FALSE(pattern_paint({map::GradientFill{}}, kRed, 1, 0, 0));
}

TEST(MapFillPatterns, HatchLinesLieWhereTheMapPutsThem) {
  // Period 4, width 2, anchored at the canvas origin: bands over y = -1..1, 3..5, 7..9.
  auto p = pattern_paint(hatch(4, 2), kRed, 1, 0, 0);
  ASSERT_TRUE(p);
  Canvas c = painted(*p, 8, 8);
  EXPECT_EQ(c.pixmap().pixel(2, 0).a, 255);
  EXPECT_EQ(c.pixmap().pixel(2, 1).a, 0);
  EXPECT_EQ(c.pixmap().pixel(2, 2).a, 0);
  EXPECT_EQ(c.pixmap().pixel(2, 3).a, 255);
  EXPECT_EQ(c.pixmap().pixel(2, 4).a, 255);

  // The lines stay with the map: the map origin one pixel lower moves every band down by 1.
  auto moved = pattern_paint(hatch(4, 2), kRed, 1, 0, 1);
  Canvas m = painted(*moved, 8, 8);
  EXPECT_EQ(m.pixmap().pixel(2, 1).a, 255);
  EXPECT_EQ(m.pixmap().pixel(2, 2).a, 0);

  // At 90 degrees the lines run down the canvas.
  auto vertical = pattern_paint(hatch(4, 2, 90), kRed, 1, 0, 0);
  Canvas v = painted(*vertical, 8, 8);
  int covered = 0, clear = 0;
  for (uint32_t x = 0; x < 8; ++x) {
    uint8_t a = v.pixmap().pixel(x, 5).a;
    EXPECT_EQ(a, v.pixmap().pixel(x, 2).a) << x;  // same in every row
    covered += a == 255;
    clear += a == 0;
  }
  EXPECT_EQ(covered, 4);
  EXPECT_EQ(clear, 4);
}

TEST(MapFillPatterns, DotsTileHoldsTwoByTwoCellsThatWrap) {
  clear_pattern_tiles();
  auto p = pattern_paint(dots(10, 3), kRed, 1, 0, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tile->width(), 20u);
  EXPECT_EQ(p->tile->height(), 20u);
  for (auto [x, y] : {std::pair{5, 5}, {15, 5}, {5, 15}, {15, 15}}) {
    EXPECT_GT(p->tile->pixel(x, y).a, 100) << x << "," << y;
    EXPECT_GT(p->tile->pixel(x - 1, y - 1).a, 100) << x << "," << y;
  }
  EXPECT_EQ(p->tile->pixel(10, 10).a, 0);
  EXPECT_EQ(p->tile->pixel(0, 0).a, 0);

  // The lower row moved 5 to the right: its second dot crosses the edge and
  // comes back on the left.
  auto shifted = pattern_paint(dots(10, 3, 5), kRed, 1, 0, 0);
  ASSERT_TRUE(shifted);
  EXPECT_GT(shifted->tile->pixel(10, 15).a, 100);
  EXPECT_EQ(shifted->tile->pixel(5, 15).a, 0);
  EXPECT_GT(shifted->tile->pixel(0, 15).a, 50);
  EXPECT_GT(shifted->tile->pixel(19, 15).a, 50);
  EXPECT_GT(shifted->tile->pixel(5, 5).a, 100);  // the upper row stays
}

TEST(MapFillPatterns, RepresentativeColourOfAStack) {
  std::vector<map::FillLayer> stack{{kRed, {map::SolidFill{}}}, {map::Rgba{0, 0, 0, 255}, hatch(4, 1)}};
  EXPECT_EQ(representative_colour(stack, kRed), (map::Rgba{191, 0, 0, 255}));

  std::vector<map::FillLayer> clear{{map::Rgba{9, 9, 9, 0}, {map::SolidFill{}}}, {std::nullopt, hatch(4, 1)}};
  EXPECT_EQ(representative_colour(clear, map::Rgba{1, 2, 3, 0}), (map::Rgba{0, 0, 0, 0}));

  // A fill without its own colour takes the feature's.
  std::vector<map::FillLayer> own{{std::nullopt, {map::SolidFill{}}}};
  EXPECT_EQ(representative_colour(own, map::Rgba{10, 20, 30, 255}), (map::Rgba{10, 20, 30, 255}));

  // A black-to-white gradient stands for its middle grey.
  map::GradientFill g;
  g.color2 = {255, 255, 255, 255};
  EXPECT_EQ(gradient_mean_colour({0, 0, 0, 255}, g.color2, g.stops, false), (map::Rgba{128, 128, 128, 255}));
  EXPECT_EQ(gradient_mean_colour({0, 0, 0, 0}, {0, 0, 0, 0}, g.stops, false), (map::Rgba{0, 0, 0, 0}));
}

TEST(MapFillPatterns, FontCharacterDotsHaveASmallCacheOfTheirOwn) {
  clear_pattern_tiles();
  auto letter = [](int i) {
    map::DotsFill d;
    d.spacing = {10, 10};
    d.size = 6;
    d.marker.kind = map::MarkerShape::Kind::Char;
    d.marker.glyph.ch = std::string(1, char('A' + i % 26)) + std::to_string(i);
    d.marker.glyph.font = "DejaVu Sans";
    return map::FillPattern{d};
  };
  ASSERT_TRUE(pattern_paint(letter(0), kRed, 1, 0, 0));
  EXPECT_EQ(pattern_tiles_cached(), 0u);
  EXPECT_EQ(character_tiles_cached(), 1u);
  // Another fill of the same character shares the tile.
  auto again = pattern_paint(letter(0), kRed, 1, 7, 3);
  auto first = pattern_paint(letter(0), kRed, 1, 0, 0);
  EXPECT_EQ(again->tile, first->tile);
  EXPECT_EQ(character_tiles_cached(), 1u);
  // The 65th character empties the cache before it is stored.
  for (int i = 1; i < 64; ++i) pattern_paint(letter(i), kRed, 1, 0, 0);
  EXPECT_EQ(character_tiles_cached(), 64u);
  pattern_paint(letter(64), kRed, 1, 0, 0);
  EXPECT_EQ(character_tiles_cached(), 1u);
  // Plain dots still go to the main cache.
  pattern_paint(dots(10, 3), kRed, 1, 0, 0);
  EXPECT_EQ(pattern_tiles_cached(), 1u);
}
