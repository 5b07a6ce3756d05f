#include "render/text/label.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "render/text/families.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"

namespace tolvane::render::text {
namespace {

std::vector<RecordedItem> recorded(const TextItem& item, int pass, float scale = 1) {
  auto c = Canvas::create_recording(400, 300);
  draw_label(*c, item, scale, pass);
  return std::move(*std::move(*c).into_recording()).finish().items;
}

float baseline_offset(float pixel_size) {
  FaceRef f = default_regular_face();
  return (float(f->ascender()) + float(f->descender())) / 2 * pixel_size / float(f->units_per_em());
}

TEST(Labels, LinesAreCentredAndAligned) {
  TextItem item;
  item.text = "one\nthree\nx";
  item.x = 200;
  item.y = 100;
  item.size = 10;
  item.line_align = 2;
  const auto items = recorded(item, 2, 2);
  ASSERT_EQ(items.size(), 3u);
  const float p = 10 * 1.33f * 2;
  const auto& middle = std::get<GlyphRun>(items[1].value);
  EXPECT_NEAR(middle.transform.ty, 200 + baseline_offset(p), 0.01);
  // Right-aligned lines end at the same x.
  float ends[3];
  for (int i = 0; i < 3; ++i) {
    const auto& run = std::get<GlyphRun>(items[std::size_t(i)].value);
    ends[i] = run.transform.tx + layout_glyphs(item.text.substr(0, 0) + std::string(i == 0 ? "one" : i == 1 ? "three" : "x"),
                                                p, default_regular_face(), nullptr).advance;
  }
  EXPECT_NEAR(ends[0], ends[1], 0.01);
  EXPECT_NEAR(ends[1], ends[2], 0.01);

  // anchor_x 0.5 ends the widest line at x; -0.5 begins it there.
  TextItem one;
  one.text = "Anchor";
  one.x = 200;
  one.y = 50;
  one.anchor_x = 0.5f;
  const auto right = recorded(one, 2);
  EXPECT_NEAR(std::get<GlyphRun>(right[0].value).transform.tx + widest_line(one), 200, 0.01);
  one.anchor_x = -0.5f;
  EXPECT_NEAR(std::get<GlyphRun>(recorded(one, 2)[0].value).transform.tx, 200, 0.01);
}

TEST(Labels, PassesHalosAndSelection) {
  TextItem item;
  item.text = "Halo";
  item.x = 100;
  item.y = 50;
  item.halo_color = Rgba{255, 255, 255, 0};
  const auto halo_only = recorded(item, 0);
  ASSERT_EQ(halo_only.size(), 1u);
  const auto& g = std::get<GroupItem>(halo_only[0].value);
  EXPECT_EQ(g.opacity, 0.0f);  // drawn, invisibly
  EXPECT_EQ(g.children.size(), 2u);  // fill and stroke of the outline
  const auto text_only = recorded(item, 1);
  ASSERT_EQ(text_only.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<GlyphRun>(text_only[0].value));
  item.halo_width = 0;
  EXPECT_TRUE(recorded(item, 0).empty());

  TextItem sel;
  sel.selected = true;
  sel.x = 50;
  sel.y = 50;
  sel.size = 10;
  const auto boxes = recorded(sel, 1);
  ASSERT_EQ(boxes.size(), 2u);
  const auto& box = std::get<FillItem>(boxes[0].value);
  EXPECT_FLOAT_EQ(box.path.bounds().width(), 6);
  EXPECT_NEAR(box.path.bounds().height(), 1.2f * 10 * 1.33f + 6, 1e-4);
}

TEST(Labels, RasterHaloOfGivenWidth) {
  auto c = Canvas::create(200, 60);
  TextItem item;
  item.text = "I";
  item.x = 100;
  item.y = 30;
  item.size = 20;
  item.color = {0, 0, 0, 255};
  item.halo_color = Rgba{255, 0, 0, 255};
  item.halo_width = 3;
  draw_label(*c, item, 1, 2);
  // Left of the letter lies the halo (red), further out nothing.
  const auto [l, r] = line_ink_extent("I", 20 * 1.33f, {}, 0);
  const float left_ink = 100 - measure_cached("I", 20, false) / 2 + l;
  const Rgba8 halo = c->pixmap().pixel(std::uint32_t(left_ink - 2), 30);
  EXPECT_GT(halo.r, 200);
  EXPECT_LT(halo.g, 30);
  EXPECT_EQ(c->pixmap().pixel(std::uint32_t(left_ink - 12), 30).a, 0);
}

TEST(Labels, HaloCoverageIsAnExactDilation) {
  auto pm = Pixmap::create(9, 1);
  pm->set_pixel(4, 0, {0, 0, 0, 255});
  const auto cov = halo_coverage(*pm, 2);
  EXPECT_FLOAT_EQ(cov[4], 1);
  EXPECT_FLOAT_EQ(cov[3], 1);
  EXPECT_FLOAT_EQ(cov[2], 0.5f);
  EXPECT_FLOAT_EQ(cov[1], 0);
  EXPECT_FLOAT_EQ(cov[7], 0);
}

TEST(Labels, Backgrounds) {
  TextItem item;
  item.text = "Box";
  item.size = 10;
  item.background = LabelBackground{std::nullopt, Rgba{0, 0, 0, 255}, 0, 2, 1, 1, 0};
  EXPECT_FALSE(background_box(item));
  EXPECT_EQ(background_reach(item), (std::pair<float, float>{0, 0}));
  item.background->fill = Rgba{255, 255, 0, 255};
  auto box = background_box(item);
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->width(), widest_line(item) + 2 * 2 * 1.33f, 1e-4);
  const auto [across, updown] = background_reach(item);
  EXPECT_NEAR(across, 2 * 1.33f, 1e-4);
  EXPECT_NEAR(updown, 1 * 1.33f + (1.2f * 1.33f - 1.25f) / 2 * 10, 1e-4);
  item.runs.push_back({});
  EXPECT_FALSE(background_box(item));
}

TEST(Labels, DefaultTextWithHaloStartsAtLeftEnd) {
  auto c = Canvas::create_recording(200, 50);
  draw_default_with_halo(*c, "Left", 10, 25, 13.3f, 0xFF000000, false, false, true);
  const auto items = std::move(*std::move(*c).into_recording()).finish().items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<GroupItem>(items[0].value));
  const auto& run = std::get<GlyphRun>(items[1].value);
  EXPECT_NEAR(run.transform.tx, 10, 0.01);
}

}  // namespace
}  // namespace tolvane::render::text
