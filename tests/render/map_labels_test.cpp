#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fixed_measure.hpp"
#include "render/map/label_collision.hpp"
#include "render/map/label_placement.hpp"
#include "render/map/line_labels.hpp"
#include "render/map/reverse_label.hpp"

using namespace tolvane::render;

namespace {

using tolvane::render::testing::fixed_measure;

// "abcd" at size 10 is 20 x 12.5 px; padding 0, so its box is the text block.
LabelCandidate point_label(float x, float y, double priority, std::vector<LabelLayout> others = {}) {
  LabelCandidate c;
  c.item.text = "abcd";
  c.item.size = 10;
  c.item.padding = 0;
  c.own_layout = {{}, std::nullopt, x, y};
  c.item.x = x;
  c.item.y = y;
  c.other_layouts = std::move(others);
  c.priority = priority;
  return c;
}

}  // namespace

TEST(MapLabelCollision, TouchingBoxesDoNotOverlap) {
  CollisionGrid g(800, 600);
  g.insert({10, 10, 20, 20});
  Box touching[] = {{20, 10, 30, 20}};
  Box overlapping[] = {{19, 10, 30, 20}};
  Box nan[] = {{NAN, 0, 100, 100}};
  EXPECT_FALSE(g.overlaps_any(touching));
  EXPECT_TRUE(g.overlaps_any(overlapping));
  EXPECT_FALSE(g.overlaps_any(nan));
  g.insert({-1e9f, -1e9f, 1e9f, 1e9f});  // far outside the grid lands in its edge cells
  Box far[] = {{5000, 5000, 5001, 5001}};
  EXPECT_TRUE(g.overlaps_any(far));
}

TEST(MapLabelCollision, BoxesOfStraightRotatedAndCurvedLabels) {
  TextMeasure m = fixed_measure();
  LabelItem it;
  it.text = "abcd";
  it.size = 10;
  it.padding = 1;
  it.halo_on = true;
  it.halo_color = {255, 255, 255, 200};
  it.halo_width = 1;
  it.x = 100;
  it.y = 50;
  it.justify = 0.5f;
  auto bx = collision_boxes(it, m);
  ASSERT_EQ(bx.text.size(), 1u);
  float margin = 1 + 1.33f;
  EXPECT_FLOAT_EQ(bx.text[0].x0, 90 - 10 - margin);
  EXPECT_FLOAT_EQ(bx.text[0].y1, 50 + 6.25f + margin);

  it.angle = 0.5f;
  it.text = "abcdefgh";  // 40 px wide, 12.5 high: four squares
  EXPECT_EQ(collision_boxes(it, m).text.size(), 4u);

  it.glyphs = {{"a", 0, 0, 0}, {"b", 5, 0, 0}};
  EXPECT_EQ(collision_boxes(it, m).text.size(), 2u);

  LabelItem icon_only;
  icon_only.text.clear();
  icon_only.icon = LabelIcon{std::numbers::pi_v<float> / 2, 10, 10, 8, 4, nullptr, 1};
  icon_only.icon_padding = 1;
  auto ib = collision_boxes(icon_only, m);
  EXPECT_TRUE(ib.text.empty());
  ASSERT_EQ(ib.icon.size(), 1u);
  EXPECT_NEAR(ib.icon[0].x0, 10 - 2 - 1, 1e-5);
  EXPECT_NEAR(ib.icon[0].y0, 10 - 4 - 1, 1e-5);
}

TEST(MapLabelPlacement, TakesTheFirstFreeLayoutOrStaysUnplaced) {
  TextMeasure m = fixed_measure();
  std::vector<LabelItem> fixed(1);
  fixed[0].text = "abcd";
  fixed[0].size = 10;
  fixed[0].padding = 0;
  fixed[0].x = 100;
  fixed[0].y = 100;
  std::vector<LabelCandidate> cands;
  cands.push_back(point_label(105, 100, 5, {{{}, std::nullopt, 105, 140}}));
  cands.push_back(point_label(300, 300, 1));
  cands.push_back(point_label(300, 305, 1));  // overlaps the previous one: stays out
  auto r = place_labels(std::move(cands), std::move(fixed), 800, 600, false, true, m);
  ASSERT_EQ(r.placed.size(), 3u);
  EXPECT_EQ(r.placed[1].y, 140);
  EXPECT_EQ(r.placed[2].y, 300);
  ASSERT_EQ(r.placements.size(), 2u);
  EXPECT_EQ(r.placements[0].position, 1);
  ASSERT_EQ(r.unplaced.size(), 1u);
  EXPECT_EQ(r.unplaced[0].y, 305);
  EXPECT_EQ(r.unplaced[0].color, (Color8{208, 28, 28, 255}));
  EXPECT_TRUE(r.unplaced[0].halo_on);
}

TEST(MapLabelPlacement, OrdersByPriorityWithNanLastAndEqualsInProductionOrder) {
  TextMeasure m = fixed_measure();
  std::vector<LabelCandidate> cands;
  cands.push_back(point_label(100, 100, NAN));
  cands.back().item.text = "nann";
  cands.push_back(point_label(101, 100, 2));
  cands.back().item.text = "firs";
  cands.push_back(point_label(102, 100, 2));
  cands.back().item.text = "secd";
  cands.push_back(point_label(103, 100, 3));
  cands.back().item.text = "high";
  auto r = place_labels(std::move(cands), {}, 800, 600, false, false, m);
  ASSERT_EQ(r.placed.size(), 1u);
  EXPECT_EQ(r.placed[0].text, "high");

  std::vector<LabelCandidate> more;
  more.push_back(point_label(100, 100, NAN));
  more.push_back(point_label(100, 100, 1));
  more.back().item.text = "abce";
  r = place_labels(std::move(more), {}, 800, 600, false, false, m);
  ASSERT_EQ(r.placed.size(), 1u);
  EXPECT_EQ(r.placed[0].text, "abce");
}

TEST(MapLabelPlacement, OffFrameLabelsAreNeverPlacedNorShownRed) {
  TextMeasure m = fixed_measure();
  std::vector<LabelCandidate> cands;
  cands.push_back(point_label(-100, 50, 1));
  auto r = place_labels(std::move(cands), {}, 800, 600, false, true, m);
  EXPECT_TRUE(r.placed.empty());
  EXPECT_TRUE(r.unplaced.empty());
}

TEST(MapLabelPlacement, SkipCollisionsPlacesEverything) {
  TextMeasure m = fixed_measure();
  std::vector<LabelCandidate> cands;
  for (int i = 0; i < 5; ++i) cands.push_back(point_label(100, 100, 1));
  auto r = place_labels(std::move(cands), {}, 800, 600, true, false, m);
  EXPECT_EQ(r.placed.size(), 5u);
}

TEST(MapLabelPlacement, IconsAndOptionalText) {
  TextMeasure m = fixed_measure();
  std::vector<LabelItem> fixed(1);
  fixed[0].text = "abcd";
  fixed[0].size = 10;
  fixed[0].padding = 0;
  fixed[0].x = 100;
  fixed[0].y = 100;
  // Text collides with the fixed label, the icon (further right) is free.
  auto with_icon = [](bool text_optional) {
    LabelCandidate c = point_label(100, 100, 1);
    c.item.icon = LabelIcon{std::nullopt, 150, 100, 10, 10, nullptr, 1};
    c.item.icon_padding = 0;
    c.item.text_optional = text_optional;
    return c;
  };
  std::vector<LabelCandidate> cands;
  cands.push_back(with_icon(true));
  auto r = place_labels(std::move(cands), fixed, 800, 600, false, false, m);
  ASSERT_EQ(r.placed.size(), 2u);
  EXPECT_TRUE(r.placed[1].text.empty());
  EXPECT_TRUE(r.placed[1].icon.has_value());

  cands.clear();
  cands.push_back(with_icon(false));
  r = place_labels(std::move(cands), fixed, 800, 600, false, false, m);
  EXPECT_EQ(r.placed.size(), 1u);

  cands.clear();
  LabelCandidate icon_only = with_icon(false);
  icon_only.item.text.clear();
  cands.push_back(icon_only);
  r = place_labels(std::move(cands), fixed, 800, 600, false, false, m);
  ASSERT_EQ(r.placed.size(), 2u);
  EXPECT_TRUE(r.placed[1].icon.has_value());
}

TEST(MapLabelPlacement, KeyedDuplicatesAreSuppressed) {
  TextMeasure m = fixed_measure();
  std::vector<LabelCandidate> cands;
  for (float x : {100.0f, 400.0f}) {
    LabelCandidate c = point_label(x, 100, 1);
    c.keyed = true;
    c.key = {7, 1, 2, 0};
    c.group = std::make_shared<CandidateGroup>();
    cands.push_back(c);
  }
  auto r = place_labels(std::move(cands), {}, 800, 600, false, false, m);
  EXPECT_EQ(r.placed.size(), 1u);
}

TEST(MapLabelPlacement, StopsAfterTwentyThousandCandidates) {
  TextMeasure m = fixed_measure();
  std::vector<LabelCandidate> cands;
  for (int i = 0; i < 20001; ++i) {
    LabelCandidate c = point_label(static_cast<float>(i % 200) * 30, static_cast<float>(i / 200) * 30, 1);
    cands.push_back(std::move(c));
  }
  auto r = place_labels(std::move(cands), {}, 6000, 3100, true, false, m);
  EXPECT_EQ(r.placed.size(), 20000u);
}

TEST(MapLabelPlacement, LongListsAreCutToWhatThePassWouldTake) {
  // Priorities repeat (0, 1, 2, NaN): the cut keeps the highest, ties in production order.
  std::vector<LabelCandidate> cands;
  for (int i = 0; i < 40001; ++i) {
    LabelCandidate c = point_label(0, 0, i % 4 == 3 ? NAN : i % 4);
    c.key.a = static_cast<uint64_t>(i);
    cands.push_back(std::move(c));
  }
  std::vector<LabelCandidate> whole = cands;
  sort_candidates(whole);
  keep_placeable_candidates(cands);
  ASSERT_EQ(cands.size(), 20000u);
  for (size_t i = 0; i < cands.size(); ++i) ASSERT_EQ(cands[i].key.a, whole[i].key.a) << i;
  EXPECT_EQ(cands.front().key.a, 2u);
  EXPECT_DOUBLE_EQ(cands.back().priority, 1);

  std::vector<LabelCandidate> small(40000, point_label(0, 0, 1));
  keep_placeable_candidates(small);
  EXPECT_EQ(small.size(), 40000u);  // not yet past 40,000
}

TEST(MapLabelPlacement, CurvedCandidatesLayOutAlongTheirLine) {
  TextMeasure m = fixed_measure();
  std::vector<PointF> pts{{100, 100}, {300, 100}};
  auto pair = line_labels::label_line_pair(pts);
  ASSERT_TRUE(pair);
  auto src = std::make_shared<CurvedSource>();
  src->line = *pair;
  src->advances = {5, 5, 5};
  src->glyph_texts = {"a", "b", "c"};
  src->overhang = 10;
  LabelCandidate c;
  c.kind = CandidateKind::Curved;
  c.item.text = "abc";
  c.item.size = 10;
  c.item.x = 200;
  c.item.y = 100;
  c.curved = src;
  c.line_positions = {100, 30};
  c.priority = 1;
  auto r = place_labels({c}, {}, 800, 600, false, false, m);
  ASSERT_EQ(r.placed.size(), 1u);
  ASSERT_EQ(r.placed[0].glyphs.size(), 3u);
  EXPECT_FLOAT_EQ(r.placed[0].x, 200);
  EXPECT_FLOAT_EQ(r.placed[0].glyphs[0].dx, -5);
  EXPECT_EQ(r.placed[0].glyphs[2].text, "c");
}

TEST(MapLineLabels, FitUprightAndRepeats) {
  auto pair = line_labels::label_line_pair(std::vector<PointF>{{0, 0}, {100, 0}});
  ASSERT_TRUE(pair);
  EXPECT_TRUE(line_labels::fit_on_line(*pair, 120, 10, false, 0));
  EXPECT_FALSE(line_labels::fit_on_line(*pair, 120.01f, 10, false, 0));

  auto rtl = line_labels::label_line_pair(std::vector<PointF>{{100, 0}, {0, 0}});
  auto fit = line_labels::fit_on_line(*rtl, 20, 0, true, 30);
  ASSERT_TRUE(fit);
  EXPECT_TRUE(fit->backward);
  EXPECT_FLOAT_EQ(fit->centre, 70);
  auto straight = line_labels::straight_layout(*rtl, 20, 0, false, 0);
  ASSERT_TRUE(straight);
  EXPECT_NEAR(straight->angle, 0, 1e-6);

  const float kPi = std::numbers::pi_v<float>;
  EXPECT_FLOAT_EQ(upright_angle(kPi / 2), kPi / 2);     // straight down keeps
  EXPECT_NEAR(upright_angle(-kPi / 2), kPi / 2, 1e-6);  // straight up turns
  EXPECT_NEAR(upright_angle(kPi), 0, 1e-6);

  using P = std::vector<std::pair<uint64_t, float>>;
  EXPECT_EQ(line_labels::repeat_positions(100, true, 30), (P{{0, 50}, {1, 20}, {2, 80}}));
  EXPECT_EQ(line_labels::repeat_positions(100, true, 60), (P{{0, 50}}));
  EXPECT_EQ(line_labels::repeat_positions(1e6, true, 1).size(), 32u);
  EXPECT_EQ(line_labels::repeat_positions(1e6, true, 1).back().first, 31u);
}

TEST(MapLineLabels, CurvedLayoutRefusesSharpBends) {
  auto bend = [](float degrees) {
    float a = degrees * std::numbers::pi_v<float> / 180;
    return line_labels::label_line_pair(std::vector<PointF>{{0, 0}, {50, 0}, {50 + 50 * std::cos(a), 50 * std::sin(a)}});
  };
  std::vector<float> adv(5, 6.0f);
  EXPECT_TRUE(line_labels::curved_layout(*bend(40), adv, 0, 0, true, 50));
  EXPECT_FALSE(line_labels::curved_layout(*bend(60), adv, 0, 0, true, 50));
}

TEST(MapLineLabels, NearestPositionExtendsTheEnds) {
  auto line = LabelLine::make(std::vector<PointF>{{0, 0}, {10, 0}, {10, 0}, {20, 0}}, false);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->points.size(), 3u);
  auto n = line_labels::nearest_position(*line, 25, 3, 10);
  ASSERT_TRUE(n);
  EXPECT_FLOAT_EQ(n->first, 9);
  EXPECT_FLOAT_EQ(n->second, 25);
  n = line_labels::nearest_position(*line, 25, 3, 0);
  EXPECT_FLOAT_EQ(n->second, 20);
}

TEST(MapReverseLineLabel, MirrorsEqualClustersAndTurnsThem) {
  TextMeasure m = fixed_measure();
  LabelItem it;
  it.size = 10;
  it.glyphs = {{"a", -5, 0, 0}, {"b", 0, 0, 0}, {"c", 5, 0, 0}};
  reverse_line_label(it, m);
  EXPECT_FLOAT_EQ(it.glyphs[0].dx, 5);
  EXPECT_FLOAT_EQ(it.glyphs[2].dx, -5);
  EXPECT_FLOAT_EQ(it.glyphs[0].angle, 3.1415927f);
  EXPECT_EQ(it.glyphs[0].text, "a");
  reverse_line_label(it, m);
  EXPECT_NEAR(it.glyphs[0].dx, -5, 1e-5);

  LabelItem empty;
  reverse_line_label(empty, m);
  EXPECT_TRUE(empty.glyphs.empty());
}
