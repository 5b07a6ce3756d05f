#include "render/text/rotated_label.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "render/text/label.hpp"
#include "render/text/measure.hpp"

namespace tolvane::render::text {
namespace {

struct Ink {
  double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
  double cx() const { return (left + right) / 2; }
  double cy() const { return (top + bottom) / 2; }
};

Ink ink_of(const Pixmap& p) {
  Ink k;
  for (uint32_t y = 0; y < p.height(); ++y)
    for (uint32_t x = 0; x < p.width(); ++x)
      if (p.pixel(x, y).a > 64) {
        k.left = std::min(k.left, double(x));
        k.right = std::max(k.right, double(x + 1));
        k.top = std::min(k.top, double(y));
        k.bottom = std::max(k.bottom, double(y + 1));
      }
  return k;
}

TextItem label(std::string text, float size, std::optional<float> angle) {
  TextItem t;
  t.text = std::move(text);
  t.x = 150;
  t.y = 150;
  t.size = size;
  t.anchor_x = 0;
  t.angle = angle;
  return t;
}

Pixmap drawn(const TextItem& t, float scale = 1) {
  auto c = Canvas::create(300, 300);
  draw_text(*c, t, scale);
  return std::move(*c).into_pixmap();
}

}  // namespace

TEST(RotatedLabels, AQuarterTurnStandsTheTextUpAboutItsCentre) {
  const Ink flat = ink_of(drawn(label("Tolvane Øresund", 14, std::nullopt)));
  const Ink turned = ink_of(drawn(label("Tolvane Øresund", 14, std::numbers::pi_v<float> / 2)));
  ASSERT_GT(flat.right - flat.left, 60);
  EXPECT_NEAR(turned.right - turned.left, flat.bottom - flat.top, 2);
  EXPECT_NEAR(turned.bottom - turned.top, flat.right - flat.left, 2);
  // Text turned about its block's middle (150, 150), reading downwards.
  EXPECT_NEAR(turned.cy(), 150, 3);
  EXPECT_NEAR(turned.cx(), 150, 4);

  // A right-aligned block (anchor_x 0.5 puts its middle half a line left of x) turns about that middle.
  TextItem right = label("Tolvane", 14, std::numbers::pi_v<float>);
  right.anchor_x = 0.5f;
  const Ink upside = ink_of(drawn(right));
  const float w = widest_line(right);
  EXPECT_NEAR(upside.cx(), 150 - w / 2, 2);
}

TEST(RotatedLabels, TinyAnglesStayStraightAndRecordingsKeepText) {
  // 0.0005 radians is drawn straight, pixel for pixel.
  auto straight = drawn(label("Tolvane", 12, std::nullopt));
  auto almost = drawn(label("Tolvane", 12, 0.0005f));
  EXPECT_TRUE(std::equal(straight.data().begin(), straight.data().end(), almost.data().begin()));

  auto runs = [](float angle) {
    auto c = Canvas::create_recording(300, 300);
    draw_text(*c, label("Tolvane", 12, angle), 1);
    auto items = std::move(*std::move(*c).into_recording()).finish().items;
    std::vector<GlyphRun> out;
    for (auto& i : items)
      if (auto* g = std::get_if<GlyphRun>(&i.value)) out.push_back(*g);
    return out;
  };
  auto flat = runs(0.0005f);
  auto turned = runs(0.002f);
  ASSERT_EQ(flat.size(), 1u);
  ASSERT_EQ(turned.size(), 1u);  // still text, not a picture
  EXPECT_EQ(flat[0].transform.ky, 0);
  EXPECT_NEAR(turned[0].transform.ky, 0.002 * turned[0].transform.sx, 1e-5);
}

TEST(RotatedLabels, PicturesOverTheSideLimitAreNotDrawn) {
  // At size 300 the block is some 2,000 pixels wide: drawn at scale 1, not at scale 2.5.
  TextItem big = label("Tolvane", 300, 0.3f);
  big.x = 0;
  auto c = Canvas::create(300, 300);
  draw_text(*c, big, 1);
  EXPECT_GT(ink_of(c->pixmap()).right, 0);
  auto d = Canvas::create(300, 300);
  draw_text(*d, big, 2.5f);
  EXPECT_LT(ink_of(d->pixmap()).right, 0);  // nothing inked
}

}  // namespace tolvane::render::text
