#include <gtest/gtest.h>

#include <numbers>

#include "render/map/label_output.hpp"

using namespace tolvane::render;

namespace {

// The box of the pixels a drawing inked.
struct Ink {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

Ink ink_of(const Canvas& c) {
  Ink k;
  for (uint32_t y = 0; y < c.height(); ++y)
    for (uint32_t x = 0; x < c.width(); ++x)
      if (c.pixmap().pixel(x, y).a > 100) {
        k.x0 = std::min<int>(k.x0, x);
        k.y0 = std::min<int>(k.y0, y);
        k.x1 = std::max<int>(k.x1, x);
        k.y1 = std::max<int>(k.y1, y);
      }
  return k;
}

}  // namespace

TEST(MapLabelOutput, TurnedLabelsAreDrawnTurnedAboutTheirCentre) {
  LabelItem it;
  it.text = "Long Street Name";
  it.size = 12;
  it.x = 100;
  it.y = 100;
  it.color = {0, 0, 0, 255};
  auto flat = Canvas::create(200, 200);
  ASSERT_TRUE(flat);
  draw_placed_label(*flat, it, 1);
  Ink f = ink_of(*flat);
  ASSERT_GE(f.x1, 0);
  EXPECT_GT(f.x1 - f.x0, 3 * (f.y1 - f.y0));  // upright: wide and low

  it.angle = std::numbers::pi_v<float> / 2;  // reading down the picture
  auto down = Canvas::create(200, 200);
  draw_placed_label(*down, it, 1);
  Ink d = ink_of(*down);
  ASSERT_GE(d.x1, 0);
  EXPECT_GT(d.y1 - d.y0, 3 * (d.x1 - d.x0));
  EXPECT_NEAR((d.y0 + d.y1) / 2.0, 100, 4);
  EXPECT_NEAR((d.x0 + d.x1) / 2.0, 100, 6);
  EXPECT_NEAR(d.y1 - d.y0, f.x1 - f.x0, 3);  // the same text, only turned

  auto recorded = Canvas::create_recording(200, 200);  // PDF and SVG pages take the turned text as a picture
  ASSERT_TRUE(recorded);
  draw_placed_label(*recorded, it, 1);
  EXPECT_TRUE(recorded->has_recording());
}

TEST(MapLabelOutput, HostileSizesAndAnglesDrawNothingOrStayInBounds) {
  for (float size : {600.0f, 1e6f, 1e30f, NAN, -5.0f, 0.0f})
    for (std::optional<float> angle : {std::optional<float>{}, std::optional<float>{0.7f}, std::optional<float>{NAN}}) {
      LabelItem it;
      it.text = "Hostile";
      it.size = size;
      it.angle = angle;
      it.x = 50;
      it.y = 50;
      it.color = {0, 0, 0, 255};
      it.halo_on = true;
      it.halo_width = 1e9f;
      auto c = Canvas::create(100, 100);
      ASSERT_TRUE(c);
      draw_placed_label(*c, it, 1);  // must neither crash nor hang
    }
}
