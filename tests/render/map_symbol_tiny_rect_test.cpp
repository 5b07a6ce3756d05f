#include <gtest/gtest.h>

#include "render/canvas.hpp"
#include "render/map/paint_util.hpp"
#include "render/map/tiny_rect.hpp"

namespace map_symbol_tiny_rect_test {

using namespace tolvane;
using namespace tolvane::render;

// A grid cell of `side` device pixels at map (10, 10); map units are device pixels.
data::MultiPolygon cell(double side, double inset = 0) {
  double a = 10, b = 10 + side;
  return {{{{{a, a}, {b, a}, {b, b}, {a + inset, b - inset}, {a, b}, {a, a}}}}};
}

data::MultiPolygon square(double side) {
  double a = 10, b = 10 + side;
  return {{{{{a, a}, {b, a}, {b, b}, {a, b}, {a, a}}}}};
}

map::Symbol opaque(float stroke_width) {
  map::Symbol s;
  s.fill = {255, 0, 0, 255};
  s.stroke = {0, 0, 255, 255};
  s.stroke_width = stroke_width;
  return s;
}

struct Fixture {
  RenderView v{20, 20, 1, 10, 10, 1, 0, 0, 0};
  DrawContext ctx{&v, 1, false, true, {0, 0, 20, 20}, nullptr};
  Canvas canvas = std::move(*Canvas::create(20, 20));
  bool draw(const data::MultiPolygon& g, const map::Symbol& s) {
    return draw_tiny_rect(ctx, canvas, data::geometry::bbox(data::Geometry{g}), g, s);
  }
};

TEST(MapTinyRect, WhichCellsTakeTheFastPath) {
  Fixture fx;
  EXPECT_TRUE(fx.draw(square(1.2), opaque(1.5)));
  EXPECT_TRUE(fx.draw(cell(1.4, 0.1), opaque(1.5)));   // a vertex off the edge, small enough
  EXPECT_FALSE(fx.draw(cell(1.8, 0.1), opaque(1.5)));  // over 1.5 pixels every vertex must lie on a side
  EXPECT_FALSE(fx.draw(square(1.2), opaque(0.8)));     // outline too thin
  EXPECT_FALSE(fx.draw(square(3), opaque(1.5)));       // too big
  map::Symbol half = opaque(1.5);
  half.fill.a = 128;
  EXPECT_FALSE(fx.draw(square(1.2), half));
  data::MultiPolygon open{{{{{10, 10}, {11.2, 10}, {11.2, 11.2}, {10, 11.2}}}}};
  EXPECT_FALSE(fx.draw(open, opaque(1.5)));
  data::MultiPolygon three{{{{{10, 10}, {11.2, 10}, {10, 10}}}}};
  EXPECT_FALSE(fx.draw(three, opaque(1.5)));

  fx.v.bearing = 10;
  EXPECT_FALSE(fx.draw(square(1.2), opaque(1.5)));
  fx.v.bearing = 0;
  set_thread_anti_alias(false);
  EXPECT_FALSE(fx.draw(square(1.2), opaque(1.5)));
  set_thread_anti_alias(true);
  auto rec = Canvas::create_recording(20, 20);
  EXPECT_FALSE(draw_tiny_rect(fx.ctx, *rec, data::geometry::bbox(data::Geometry{square(1.2)}), square(1.2), opaque(1.5)));
}

TEST(MapTinyRect, ExactCoverageOfFillAndBorder) {
  auto c = Canvas::create(6, 6);
  // One whole pixel of fill, no border.
  fill_rect_exact(*c, 1, 1, 2, 2, 0, {255, 0, 0, 255}, {0, 0, 255, 255}, 1);
  EXPECT_EQ(c->pixmap().pixel(1, 1), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(c->pixmap().pixel(2, 1).a, 0);
  // Half a pixel on each of two pixels, at the fill factor 0.5.
  fill_rect_exact(*c, 3.5, 3, 4.5, 4, 0, {255, 0, 0, 255}, {0, 0, 255, 255}, 0.5);
  EXPECT_NEAR(c->pixmap().pixel(3, 3).a, 64, 1);
  EXPECT_NEAR(c->pixmap().pixel(4, 3).a, 64, 1);
  // A 2-pixel cell with a 1-pixel border: the border band covers half of each
  // edge pixel, the inner half is filled.
  auto d = Canvas::create(6, 6);
  fill_rect_exact(*d, 2, 2, 4, 4, 1, {255, 0, 0, 255}, {0, 0, 255, 255}, 1);
  Rgba8 p = d->pixmap().pixel(2, 2);
  EXPECT_EQ(p.a, 255);
  EXPECT_GT(p.b, p.r);  // three quarters border
  EXPECT_NEAR(d->pixmap().pixel(1, 2).b, 128, 1);  // the band reaches half a pixel outside
}

}  // namespace map_symbol_tiny_rect_test
