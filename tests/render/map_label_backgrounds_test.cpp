// Label backgrounds in placement: the box a label keeps others off is the
// box its background is drawn in (outline included), measured with the real
// fonts, so placed backgrounds never overlap.
#include <gtest/gtest.h>

#include <random>

#include "render/map/frame.hpp"
#include "render/map/label_collision.hpp"
#include "render/map/label_output.hpp"
#include "render/text/label.hpp"

using namespace tolvane::render;

namespace {

LabelItem boxed(std::string text, float x, float y, float padding_x, float padding_y, float stroke_width,
                uint8_t stroke_alpha = 255) {
  LabelItem it;
  it.text = std::move(text);
  it.x = x;
  it.y = y;
  it.size = 10;
  LabelBackground bg;
  bg.padding_x = padding_x;
  bg.padding_y = padding_y;
  bg.stroke_width = stroke_width;
  bg.fill = {255, 255, 0, 255};
  bg.stroke = {40, 40, 40, stroke_alpha};
  it.background = bg;
  return it;
}

// The drawn background with half its outline on each side, in screen pixels.
Box drawn_box(const LabelItem& it) {
  const text::TextItem t = to_text_item(it);
  auto r = text::background_box(t);
  EXPECT_TRUE(r);
  if (!r) return {};
  const float half = t.background->stroke ? it.background->stroke_width * 1.33f / 2 : 0.0f;
  return {r->left - half, r->top - half, r->right + half, r->bottom + half};
}

bool overlap(const Box& a, const Box& b) { return a.x0 < b.x1 && a.x1 > b.x0 && a.y0 < b.y1 && a.y1 > b.y0; }

}  // namespace

TEST(MapLabelBackgrounds, OverhangIsTheDrawnReachScaledToPixels) {
  // "Alpha" at 10 pt with padding 10 pt and a 2 pt outline: across, the
  // padding and half the outline in pixels (13.3 + 1.33); up and down the
  // same plus the box's extra height over the text block, (1.2 x 1.33 - 1.25) / 2 x 10.
  const TextMeasure& m = default_text_measure();
  auto [ox, oy] = m.label_box(boxed("Alpha", 0, 0, 10, 10, 2));
  EXPECT_NEAR(ox, 13.3f + 1.33f, 0.01f);
  EXPECT_NEAR(oy, 13.3f + 1.33f + 1.73f, 0.01f);
  // A transparent outline adds nothing; no background, no overhang.
  auto [tx, ty] = m.label_box(boxed("Alpha", 0, 0, 10, 10, 2, 0));
  EXPECT_NEAR(tx, 13.3f, 0.01f);
  EXPECT_NEAR(ty, 13.3f + 1.73f, 0.01f);
  LabelItem bare = boxed("Alpha", 0, 0, 10, 10, 2);
  bare.background.reset();
  EXPECT_EQ(m.label_box(bare), (std::pair{0.0f, 0.0f}));
}

TEST(MapLabelBackgrounds, CollisionBoxHoldsTheDrawnBackground) {
  struct Case {
    LabelItem item;
    float justify;
  } cases[] = {
      {boxed("Alpha", 200, 100, 10, 10, 2), 0},
      {boxed("Zürich\nHauptbahnhof", 200, 100, 3, 7, 1), 0.5f},
      {boxed("Ålesund", 200, 100, 0, 0, 10, 0), 1},
      {boxed("Wide padding", 200, 100, 50, 0, 0), 0},
  };
  for (auto& c : cases) {
    c.item.justify = c.justify;
    const Box drawn = drawn_box(c.item);
    LabelBoxes boxes = collision_boxes(c.item, default_text_measure());
    ASSERT_EQ(boxes.text.size(), 1u);
    const Box& kept = boxes.text[0];
    EXPECT_LE(kept.x0, drawn.x0 + 1e-3f) << c.item.text;
    EXPECT_LE(kept.y0, drawn.y0 + 1e-3f) << c.item.text;
    EXPECT_GE(kept.x1, drawn.x1 - 1e-3f) << c.item.text;
    EXPECT_GE(kept.y1, drawn.y1 - 1e-3f) << c.item.text;
  }
}

TEST(MapLabelBackgrounds, PlacedBackgroundsNeverOverlap) {
  // Many boxed labels scattered over a small frame: whatever the pass places,
  // no two drawn backgrounds touch one another.
  std::mt19937 rng(37);
  std::uniform_real_distribution<float> x(0, 800), y(0, 450);
  const char* names[] = {"Alpha", "Bergen", "Łódź", "São Paulo", "Oslo\nSentrum", "Q"};
  std::vector<LabelCandidate> cands;
  for (int i = 0; i < 400; ++i) {
    LabelCandidate c;
    c.item = boxed(names[i % 6], x(rng), y(rng), 4, 2, 1.5f);
    c.own_layout = {{}, std::nullopt, c.item.x, c.item.y};
    c.priority = i;
    cands.push_back(std::move(c));
  }
  PlacementResult r = place_labels(std::move(cands), {}, 800, 450, false, false, default_text_measure());
  ASSERT_GT(r.placed.size(), 20u);
  std::vector<Box> drawn;
  for (const LabelItem& it : r.placed) drawn.push_back(drawn_box(it));
  int overlaps = 0;
  for (size_t i = 0; i < drawn.size(); ++i)
    for (size_t j = i + 1; j < drawn.size(); ++j) overlaps += overlap(drawn[i], drawn[j]);
  EXPECT_EQ(overlaps, 0) << r.placed.size() << " placed";
}
