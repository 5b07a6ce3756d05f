#include "render/recording.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tolvane::render {
namespace {

Path square() { return *Path::rect({0, 0, 1, 1}); }

TEST(Recording, PageSizeFallsBackToOne) {
  struct Case {
    float w, h, want_w, want_h;
  };
  for (const Case& c : {Case{0, -5, 1, 1}, Case{NAN, 800, 1, 800}, Case{INFINITY, 2, 1, 2}, Case{3, 4, 3, 4}}) {
    auto fin = Recording(c.w, c.h).finish();
    EXPECT_EQ(fin.width, c.want_w);
    EXPECT_EQ(fin.height, c.want_h);
  }
}

TEST(Recording, InvalidInputIsDroppedWithoutOverflow) {
  Recording r(10, 10);
  Affine inf = Affine::identity();
  inf.tx = INFINITY;
  r.add_fill(square(), SolidPaint{}, FillRule::NonZero, inf);
  r.add_fill(square(), LinearGradientPaint{}, FillRule::NonZero, Affine::identity());
  r.add_stroke(square(), {}, StrokeStyle{-1}, Affine::identity());
  r.add_glyphs(GlyphRun{});
  auto px = Pixmap::create(2, 2);
  r.add_image(*px, Affine::identity(), 1, true);  // all transparent
  px->set_pixel(0, 0, {255, 0, 0, 255});
  r.add_image(*px, Affine::identity(), 0, true);
  r.add_image(*px, Affine::identity(), NAN, true);
  EXPECT_EQ(r.item_count(), 0u);
  EXPECT_FALSE(r.overflowed());
}

TEST(Recording, ImagePlanes) {
  auto px = Pixmap::create(2, 1);
  px->set_pixel(0, 0, {255, 0, 0, 255});
  px->set_pixel(1, 0, {0, 0, 255, 255});
  Recording r(10, 10);
  r.add_image(*px, Affine::identity(), 3, true);
  px->set_pixel(1, 0, {0, 0, 127, 254});
  r.add_image(*px, Affine::identity(), 1, false);
  auto fin = std::move(r).finish();
  ASSERT_EQ(fin.items.size(), 2u);
  const auto& a = std::get<RecordedImage>(fin.items[0].value);
  EXPECT_FALSE(a.alpha_plane);
  EXPECT_EQ(a.opacity, 1.0f);
  const auto& b = std::get<RecordedImage>(fin.items[1].value);
  EXPECT_TRUE(b.alpha_plane);
  EXPECT_FALSE(b.smooth);
}

TEST(Recording, GroupsNestAndEmptyOnesVanish) {
  Recording r(10, 10);
  r.push_group(1, BlendMode::Normal, std::nullopt);
  r.pop_group();
  EXPECT_EQ(std::move(Recording(r)).finish().items.size(), 0u);

  r.push_group(1.7f, BlendMode::Normal, std::nullopt);
  r.push_group(NAN, BlendMode::Multiply, std::nullopt);
  r.push_group(-0.2f, BlendMode::Screen, std::nullopt);
  r.add_fill(square(), SolidPaint{}, FillRule::NonZero, Affine::identity());
  auto fin = std::move(r).finish();
  ASSERT_EQ(fin.items.size(), 1u);
  const auto& g1 = std::get<GroupItem>(fin.items[0].value);
  EXPECT_EQ(g1.opacity, 1.0f);
  ASSERT_EQ(g1.children.size(), 1u);
  const auto& g2 = std::get<GroupItem>(g1.children[0].value);
  EXPECT_EQ(g2.opacity, 1.0f);
  const auto& g3 = std::get<GroupItem>(g2.children[0].value);
  EXPECT_EQ(g3.opacity, 0.0f);
  EXPECT_EQ(g3.children.size(), 1u);
}

TEST(Recording, GroupFromAnotherRecordingCountsItsItems) {
  Recording inner(10, 10);
  inner.add_fill(square(), SolidPaint{}, FillRule::NonZero, Affine::identity());
  inner.add_fill(square(), SolidPaint{}, FillRule::NonZero, Affine::identity());
  Recording outer(10, 10);
  outer.add_group(std::move(inner), Affine::identity(), 2, BlendMode::Normal, std::nullopt);
  EXPECT_EQ(outer.item_count(), 2u);
  // 120 for the group plus the two fills of 4 points (12 × 4 + 16 each).
  EXPECT_EQ(outer.byte_estimate(), 120u + 2 * 64u);

  Recording empty(10, 10);
  // An empty recording adds nothing.
  outer.add_group(std::move(empty), Affine::identity(), 1, BlendMode::Normal, std::nullopt);
  EXPECT_EQ(outer.item_count(), 2u);
  EXPECT_FALSE(outer.overflowed());
}

}  // namespace
}  // namespace tolvane::render
