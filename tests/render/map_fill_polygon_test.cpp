#include <gtest/gtest.h>

#include "render/canvas.hpp"
#include "render/map/distance_clip.hpp"
#include "render/map/polygon_fills.hpp"

namespace map_fill_polygon_test {

using namespace tolvane;
using namespace tolvane::render;

// Map units are device pixels, y up: map (x, y) is pixel (x, 40 - y).
struct Fixture {
  RenderView v{40, 40, 1, 20, 20, 1, 0, 0, 0};
  DrawContext ctx{&v, 1, false, true, {0, 0, 40, 40}, nullptr};
  Canvas canvas = std::move(*Canvas::create(40, 40));
};

data::MultiPolygon square(double x0, double y0, double x1, double y1) {
  return {{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}}};
}

map::Symbol filled(map::Rgba fill, map::Rgba stroke = {0, 0, 0, 0}, float width = 0) {
  map::Symbol s;
  s.fill = fill;
  s.stroke = stroke;
  s.stroke_width = width;
  return s;
}

TEST(MapFillPolygon, LayersPaintBottomFirstThenTheOutline) {
  Fixture fx;
  std::vector<map::FillLayer> fills{
      {std::nullopt, {map::SolidFill{}}},                                  // the feature's own fill
      {map::Rgba{0, 0, 255, 255}, {map::HatchFill{0, 4, 2, 0}}},           // blue lines every 4 pixels
  };
  auto ok = draw_layered_polygon(fx.ctx, fx.canvas, square(0, 0, 40, 40), filled({255, 0, 0, 255}), fills);
  ASSERT_TRUE(ok);
  int blue = 0, red = 0;
  for (uint32_t y = 0; y < 8; ++y) {
    Rgba8 p = fx.canvas.pixmap().pixel(20, y);
    blue += p == Rgba8{0, 0, 255, 255};
    red += p == Rgba8{255, 0, 0, 255};
  }
  EXPECT_EQ(blue, 4);  // half of every period is line
  EXPECT_EQ(red, 4);

  // An outline is drawn on top of the fills.
  Fixture o;
  ASSERT_TRUE(draw_layered_polygon(o.ctx, o.canvas, square(10, 10, 30, 30), filled({255, 0, 0, 255}, {0, 255, 0, 255}, 2),
                                   fills));
  EXPECT_EQ(o.canvas.pixmap().pixel(10, 20), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(o.canvas.pixmap().pixel(5, 20).a, 0);

  // A hidden layer draws nothing, and a layer list without fills leaves only the outline.
  Fixture h;
  std::vector<map::FillLayer> clear{{map::Rgba{0, 0, 0, 0}, {map::SolidFill{}}}};
  ASSERT_TRUE(draw_layered_polygon(h.ctx, h.canvas, square(10, 10, 30, 30), filled({255, 0, 0, 255}), clear));
  EXPECT_EQ(h.canvas.pixmap().pixel(20, 20).a, 0);
}

TEST(MapFillPolygon, DotsStayFixedToTheMap) {
  // Dots every 10 pixels: a polygon drawn in two views 10 pixels apart shows them at the same map places.
  std::vector<map::FillLayer> fills{{map::Rgba{0, 0, 0, 255}, [] {
                                       map::DotsFill d;
                                       d.spacing = {10, 10};
                                       d.size = 4;
                                       return map::FillPattern{d};
                                     }()}};
  Fixture a, b;
  b.v.center_x = 30;  // the map moved 10 pixels left
  ASSERT_TRUE(draw_layered_polygon(a.ctx, a.canvas, square(-100, -100, 100, 100), filled({0, 0, 0, 0}), fills));
  ASSERT_TRUE(draw_layered_polygon(b.ctx, b.canvas, square(-100, -100, 100, 100), filled({0, 0, 0, 0}), fills));
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 30; ++x) ASSERT_EQ(a.canvas.pixmap().pixel(x + 10, y), b.canvas.pixmap().pixel(x, y));
  int inked = 0;
  for (uint32_t x = 0; x < 40; ++x) inked += a.canvas.pixmap().pixel(x, 5).a > 0;
  EXPECT_GT(inked, 0);
}

TEST(MapDistanceClip, FeaturesBeyondTheReachAreDropped) {
  data::Dataset t("t", data::GeometryKind::Point, {});
  t.push_feature(data::Point{0, 0}, {});
  // About 9,000 km east along the equator.
  t.push_feature(data::Point{80.94, 0}, {});
  t.push_feature(std::nullopt, {});
  // A box whose nearest point is close although its far corner is not.
  t.push_feature(data::MultiLineString{{{{1, 0}, {120, 10}}}}, {});
  std::vector<uint8_t> mask(4, 1);
  clip_by_distance(mask, t, Horizon{0, 0, 8000000});
  EXPECT_EQ(mask, (std::vector<uint8_t>{1, 0, 0, 1}));
  EXPECT_NEAR(haversine_metres(0, 0, 80.94, 0), 9000000, 2000);
}

}  // namespace map_fill_polygon_test
