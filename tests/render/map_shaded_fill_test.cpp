#include <gtest/gtest.h>

#include <cmath>

#include "render/canvas.hpp"
#include "render/map/polygon_fills.hpp"
#include "render/map/shaded_fill.hpp"
#include "render/map/shapeburst.hpp"

namespace map_shaded_fill_test {

using namespace tolvane;
using namespace tolvane::render;

// Map units are device pixels, y up: map (x, y) is pixel (x, 100 - y).
struct Fixture {
  RenderView v{100, 100, 1, 50, 50, 1, 0, 0, 0};
  float work = 0;
  DrawContext ctx{&v, 1, false, true, {0, 0, 100, 100}, nullptr, &work};
  Canvas canvas;
  explicit Fixture(bool recording = false)
      : canvas(std::move(recording ? *Canvas::create_recording(100, 100) : *Canvas::create(100, 100))) {}
  Rgba8 at(uint32_t x, uint32_t y) const { return canvas.pixmap().pixel(x, y); }
  void draw(const data::MultiPolygon& p, map::FillPattern pattern, map::Rgba fill = kRed) {
    map::Symbol s;
    s.fill = fill;
    s.stroke = {0, 0, 0, 0};
    std::vector<map::FillLayer> fills{{std::nullopt, std::move(pattern)}};
    ASSERT_TRUE(draw_layered_polygon(ctx, canvas, p, s, fills));
  }
  static constexpr map::Rgba kRed{255, 0, 0, 255};
};

data::Ring ring(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}
data::MultiPolygon square(double x0, double y0, double x1, double y1) { return {{{ring(x0, y0, x1, y1)}}}; }

map::GradientFill red_to_blue(map::GradientPoint from, map::GradientPoint to) {
  map::GradientFill g;
  g.color2 = {0, 0, 255, 255};
  g.from = from;
  g.to = to;
  return g;
}

// Red at ramp position t towards blue, as expected from hand arithmetic.
void expect_ramp(Rgba8 p, double t, const char* where) {
  EXPECT_NEAR(p.r, 255 * (1 - t), 2.0) << where;
  EXPECT_NEAR(p.b, 255 * t, 2.0) << where;
  EXPECT_EQ(p.g, 0) << where;
  EXPECT_EQ(p.a, 255) << where;
}

TEST(MapShadedFill, LinearGradientsRunAcrossTheirBoxAndTurnAnticlockwise) {
  Fixture fx;
  fx.draw(square(0, 0, 100, 100), {red_to_blue({false, 0, 0.5f}, {false, 1, 0.5f})});
  // Pixel centres x + 0.5 of a 100-pixel box: t = (x + 0.5) / 100.
  for (uint32_t x : {0u, 25u, 50u, 99u}) expect_ramp(fx.at(x, 40), (x + 0.5) / 100, "left to right");

  // Turned by 90 degrees the same gradient runs from the bottom up.
  Fixture turned;
  auto g = red_to_blue({false, 0, 0.5f}, {false, 1, 0.5f});
  g.angle = 90;
  turned.draw(square(0, 0, 100, 100), {g});
  for (uint32_t y : {99u, 74u, 0u}) expect_ramp(turned.at(40, y), (100 - (y + 0.5)) / 100, "bottom to top");
}

TEST(MapShadedFill, RadialAndConicalShapesAndSpreads) {
  // Radius 50 round the middle: a pixel centre 25.5 pixels right of it sits at t = 0.51;
  // the corner pixel (70 pixels off) is held at blue, or mirrored back to t = 0.6.
  Fixture pad;
  auto r = red_to_blue({false, 0.5f, 0.5f}, {false, 1, 0.5f});
  r.shape = map::GradientShape::Radial;
  pad.draw(square(0, 0, 100, 100), {r});
  expect_ramp(pad.at(75, 49), std::hypot(25.5, 0.5) / 50, "radial inside");
  expect_ramp(pad.at(0, 0), 1, "radial past the end, padded");
  Fixture mirrored;
  r.spread = map::GradientSpread::Reflect;
  mirrored.draw(square(0, 0, 100, 100), {r});
  expect_ramp(mirrored.at(0, 0), 2 - std::hypot(49.5, 49.5) / 50, "radial past the end, reflected");
  Fixture repeated;
  r.spread = map::GradientSpread::Repeat;
  repeated.draw(square(0, 0, 100, 100), {r});
  expect_ramp(repeated.at(0, 0), std::hypot(49.5, 49.5) / 50 - 1, "radial past the end, repeated");

  // Conical: 0 towards `to` (right), growing anticlockwise: a quarter above the middle, three quarters below.
  Fixture cone;
  auto c = red_to_blue({false, 0.5f, 0.5f}, {false, 1, 0.5f});
  c.shape = map::GradientShape::Conical;
  cone.draw(square(0, 0, 100, 100), {c});
  expect_ramp(cone.at(49, 10), 0.25, "conical above");
  expect_ramp(cone.at(49, 90), 0.75, "conical below");

  // A conical gradient whose ends coincide fills with the fill colour.
  Fixture flat;
  c.to = c.from;
  flat.draw(square(0, 0, 100, 100), {c});
  EXPECT_EQ(flat.at(10, 10), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(flat.at(90, 90), (Rgba8{255, 0, 0, 255}));
}

TEST(MapShadedFill, PartsAreShadedInTheirOwnBoxUnlessInView) {
  // Two islands of one feature, 0..40 and 60..100 pixels across.
  data::MultiPolygon islands{{{ring(0, 0, 40, 100)}, {ring(60, 0, 100, 100)}}};
  auto g = red_to_blue({false, 0, 0.5f}, {false, 1, 0.5f});
  Fixture own;
  own.draw(islands, {g});
  expect_ramp(own.at(60, 50), 0.5 / 40, "right island starts red again");
  expect_ramp(own.at(39, 50), 39.5 / 40, "left island ends blue");

  Fixture view;
  g.in_view = true;
  view.draw(islands, {g});
  expect_ramp(view.at(39, 50), 0.395, "one gradient across the canvas");
  expect_ramp(view.at(60, 50), 0.605, "one gradient across the canvas");
  EXPECT_EQ(view.at(50, 50).a, 0);  // the gap stays empty
}

TEST(MapShadedFill, TinyPartsTakeTheRampsMeanColour) {
  // A 1 x 1 pixel part: the mean of red to blue is (128, 0, 128) for both patterns.
  for (map::FillPattern p : {map::FillPattern{red_to_blue({false, 0, 0}, {false, 1, 0})}, [] {
         map::ShapeburstFill s;
         s.color2 = {0, 0, 255, 255};
         return map::FillPattern{s};
       }()}) {
    Fixture fx;
    fx.draw(square(1, 1, 2, 2), p);
    EXPECT_EQ(fx.at(1, 98), (Rgba8{128, 0, 128, 255}));
  }
  // At 1.5 pixels the real gradient is drawn: its left pixel is redder than the mean.
  Fixture wide;
  wide.draw(square(1, 1, 3, 2), {red_to_blue({false, 0, 0}, {false, 1, 0})});
  EXPECT_GT(wide.at(1, 98).r, 150);
}

TEST(MapShadedFill, VectorCanvasesKeepPaddedGradientsAsVectors) {
  auto first_fill = [](Canvas& c) -> std::optional<RecordedPaint> {
    auto rec = std::move(c).into_recording();
    if (!rec) return std::nullopt;
    auto done = std::move(*rec).finish();
    for (const RecordedItem& item : done.items)
      if (const auto* f = std::get_if<FillItem>(&item.value)) return f->paint;
    return std::nullopt;
  };
  auto r = red_to_blue({false, 0.5f, 0.5f}, {false, 1, 0.5f});
  r.shape = map::GradientShape::Radial;
  Fixture padded(true);
  padded.draw(square(0, 0, 100, 100), {r});
  auto p = first_fill(padded.canvas);
  ASSERT_TRUE(p);
  const auto* radial = std::get_if<RadialGradientPaint>(&*p);
  ASSERT_TRUE(radial);
  EXPECT_FLOAT_EQ(radial->r, 50);
  EXPECT_FLOAT_EQ(radial->cx, 50);
  ASSERT_EQ(radial->stops.size(), 2u);
  EXPECT_EQ(radial->stops[1].color, (ColorF{0, 0, 1, 1}));

  // Reflected, the same gradient becomes raster content clipped by the outline.
  Fixture reflected(true);
  r.spread = map::GradientSpread::Reflect;
  reflected.draw(square(0, 0, 100, 100), {r});
  EXPECT_FALSE(first_fill(reflected.canvas));
}

map::ShapeburstFill burst(std::optional<float> distance) {
  map::ShapeburstFill s;
  s.color2 = {0, 0, 255, 255};
  s.distance = distance;
  return s;
}

TEST(MapShadedFill, ShapeburstShadesByDistanceFromTheEdge) {
  // An 80-pixel square from pixel 10 to 90. Pixel x (left half) lies x - 9 pixels from the nearest outside pixel.
  Fixture fixed;
  fixed.draw(square(10, 10, 90, 90), {burst(12.0f)});
  expect_ramp(fixed.at(10, 50), 1.0 / 12, "edge pixel");
  expect_ramp(fixed.at(15, 50), 6.0 / 12, "half way");
  expect_ramp(fixed.at(21, 50), 1, "12 pixels in");
  expect_ramp(fixed.at(50, 50), 1, "middle");

  // Over the whole shape the depth is the deepest pixel's distance, 40.
  Fixture whole;
  whole.draw(square(10, 10, 90, 90), {burst(std::nullopt)});
  expect_ramp(whole.at(29, 50), 20.0 / 40, "half way in");
  expect_ramp(whole.at(49, 50), 1, "deepest");
  EXPECT_EQ(whole.at(5, 50).a, 0);

  // A hole is an edge too, unless holes are ignored.
  data::MultiPolygon holed{{{ring(10, 10, 90, 90), ring(40, 40, 60, 60)}}};
  Fixture with_hole;
  with_hole.draw(holed, {burst(30.0f)});
  expect_ramp(with_hole.at(35, 50), 5.0 / 30, "near the hole");
  EXPECT_EQ(with_hole.at(50, 50).a, 0);
  Fixture no_hole;
  auto b = burst(30.0f);
  b.ignore_rings = true;
  no_hole.draw(holed, {b});
  expect_ramp(no_hole.at(35, 50), 26.0 / 30, "hole ignored");
  expect_ramp(no_hole.at(50, 50), 1, "hole filled");
}

TEST(MapShadedFill, ShapeburstOfAPartReachingFarOffScreenAsksForTheWholeDepth) {
  // A 1000-pixel square whose left and bottom edges show; its deepest point is 500 pixels in.
  // Pixel (20, 50) lies 21 pixels from the left edge: t = 21 / 500, not 21 over the depth of
  // the cut region (about 200).
  Fixture fx;
  fx.draw(square(0, 0, 1000, 1000), {burst(std::nullopt)});
  expect_ramp(fx.at(20, 50), 21.0 / 500, "whole-part depth");
}

TEST(MapShadedFill, ShapeburstWorkIsBoundedPerFrame) {
  // A 300 x 300 field costs about 90,000 pixels; after the frame's 16,000,000 it is coarsened to about 65,536.
  data::MultiPolygon big = square(-100, -100, 200, 200);
  Fixture fresh;
  fresh.draw(big, {burst(std::nullopt)});
  EXPECT_GT(fresh.work, 90'000);
  Fixture spent;
  spent.work = 16'000'000;
  spent.draw(big, {burst(std::nullopt)});
  float added = spent.work - 16'000'000;
  EXPECT_GT(added, 60'000);
  EXPECT_LT(added, 70'000);
  EXPECT_GT(spent.at(50, 50).b, 0);  // still painted
}

TEST(MapShadedFill, DistanceFieldIsExact) {
  // A 7 x 5 rectangle inside a 9 x 7 grid: squared distances to the nearest outside pixel.
  PathBuilder pb;
  pb.push_rect({1, 1, 8, 6});
  auto path = pb.finish();
  ASSERT_TRUE(path);
  float work = 0;
  auto g = distance_field(*path, {0, 0, 9, 7}, 1, work);
  ASSERT_TRUE(g);
  EXPECT_EQ(work, 63);
  ASSERT_EQ(g->width, 9u);
  EXPECT_EQ(g->d2[0], 0);
  EXPECT_EQ(g->d2[1 * 9 + 1], 1);
  EXPECT_EQ(g->d2[3 * 9 + 4], 9);  // the middle, three rows from the edge
  EXPECT_FLOAT_EQ(g->deepest(), 3);
  // A grid wholly inside sees no outside pixel.
  auto inner = distance_field(*path, {2, 2, 5, 5}, 1, work);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->d2[4], kNoOutside);
  EXPECT_FALSE(distance_field(*path, {0, 0, NAN, 7}, 1, work));
}

TEST(MapShadedFill, ThinShapesOverLargeRegionsAreRefinedTileByTile) {
  // A frame 4 pixels wide round a 1500 x 850 box on a 1600 x 900 canvas: the coarse field
  // (over 1,000,000 pixels, so below full resolution) cannot see a 4-pixel band, so the
  // shading is measured and painted exactly tile by tile. The deepest pixels are in the corners:
  // (2, 52) lies 3 pixels from the outside edges and sqrt(8) from the hole's corner pixel (4, 54),
  // so the depth is 2 sqrt 2.
  RenderView v{1600, 900, 1, 800, 450, 1, 0, 0, 0};
  float work = 0;
  DrawContext ctx{&v, 1, false, true, {0, 0, 1600, 900}, nullptr, &work};
  auto canvas = Canvas::create(1600, 900);
  map::Symbol s;
  s.fill = Fixture::kRed;
  s.stroke = {0, 0, 0, 0};
  data::MultiPolygon frame{{{ring(0, 0, 1500, 850), ring(4, 4, 1496, 846)}}};
  std::vector<map::FillLayer> fills{{std::nullopt, {burst(std::nullopt)}}};
  ASSERT_TRUE(draw_layered_polygon(ctx, *canvas, frame, s, fills));
  const Pixmap& p = canvas->pixmap();
  const double D = 2 * std::sqrt(2.0);
  expect_ramp(p.pixel(0, 450), 1 / D, "outer edge pixel");
  expect_ramp(p.pixel(1, 450), 2 / D, "band middle");
  expect_ramp(p.pixel(2, 450), 2 / D, "band middle");
  expect_ramp(p.pixel(3, 450), 1 / D, "inner edge pixel");
  expect_ramp(p.pixel(2, 52), 1, "deepest corner");  // the frame starts at pixel row 50
  expect_ramp(p.pixel(750, 898), 2 / D, "bottom band");
  expect_ramp(p.pixel(750, 899), 1 / D, "bottom edge");
  EXPECT_EQ(p.pixel(750, 450).a, 0);  // the hole
  // The canvas-wide coverage and the exact tile fields were counted.
  EXPECT_GT(work, 1600.0f * 900 + 1'000'000);
}

TEST(MapShadedFill, RunningOutOfWorkMidFramePaintsTheRestCoarsely) {
  // The same thin frame when the frame has almost spent its budget: the first exact tile
  // uses it up, and everything after is painted from the coarse field, leaving no gaps.
  RenderView v{1600, 900, 1, 800, 450, 1, 0, 0, 0};
  float work = 15'900'000;
  DrawContext ctx{&v, 1, false, true, {0, 0, 1600, 900}, nullptr, &work};
  auto canvas = Canvas::create(1600, 900);
  map::Symbol s;
  s.fill = Fixture::kRed;
  s.stroke = {0, 0, 0, 0};
  data::MultiPolygon frame{{{ring(0, 0, 1500, 850), ring(4, 4, 1496, 846)}}};
  std::vector<map::FillLayer> fills{{std::nullopt, {burst(std::nullopt)}}};
  ASSERT_TRUE(draw_layered_polygon(ctx, *canvas, frame, s, fills));
  const Pixmap& p = canvas->pixmap();
  // Every band pixel along the four sides is painted with a ramp colour.
  size_t painted = 0, band = 0;
  for (uint32_t y = 50; y < 900; y += 7)
    for (uint32_t x : {0u, 1u, 2u, 3u, 1496u, 1497u, 1498u, 1499u}) {
      ++band;
      Rgba8 c = p.pixel(x, y);
      painted += c.a == 255 && c.g == 0 && c.r + c.b >= 250;
    }
  for (uint32_t x = 0; x < 1500; x += 7)
    for (uint32_t y : {50u, 51u, 52u, 53u, 896u, 897u, 898u, 899u}) {
      ++band;
      Rgba8 c = p.pixel(x, y);
      painted += c.a == 255 && c.g == 0 && c.r + c.b >= 250;
    }
  EXPECT_EQ(painted, band);
  EXPECT_EQ(p.pixel(750, 450).a, 0);
  EXPECT_EQ(p.pixel(1550, 450).a, 0);
}

}  // namespace map_shaded_fill_test
