#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "map/graphics.hpp"
#include "map/layer.hpp"
#include "fixed_measure.hpp"
#include "render/map/label_candidates.hpp"
#include "render/map/label_placement.hpp"

namespace map_label_candidates_test {

using namespace tolvane;
using namespace tolvane::render;

using tolvane::render::testing::fixed_measure;

// A 400 x 300 view, one map unit a pixel, map (0, 0) at the picture's centre.
struct LabelScene {
  RenderView view{400, 300, 1, 0, 0, 1, 0, 0, 0};
  DrawContext ctx{&view, 1, false, true, geom::Extent{-200, -150, 200, 150}, nullptr};
  TextMeasure measure = fixed_measure();
  map::Layer layer;
  map::Labeling labeling;
  map::GeometryList geoms;
  std::vector<uint8_t> mask;
  double scale = 10000;

  explicit LabelScene(data::Dataset ds) {
    layer = map::Layer::new_for_table(7, std::move(ds));
    for (const auto& f : layer.dataset.features()) {
      geoms.push_back(f.geometry);
      mask.push_back(1);
    }
    labeling.enabled = true;
    labeling.base = map::LabelClass::default_for_table(layer.dataset);
  }

  LabelFrame frame() const {
    LabelFrame f;
    f.view = &ctx;
    f.scale_denominator = scale;
    f.view_distance = NAN;
    f.order_a = 3;
    f.measure = &measure;
    return f;
  }

  std::vector<LabelCandidate> collect(float point_size = 10) const {
    LabelSource src;
    src.layer = &layer;
    src.labeling = &labeling;
    src.geometries = &geoms;
    src.mask = mask;
    src.point_size = [point_size](size_t) { return point_size; };
    std::vector<LabelCandidate> out;
    collect_label_candidates(frame(), src, out);
    return out;
  }
};

data::Dataset points(std::vector<std::tuple<double, double, std::string, double>> rows) {
  data::Dataset d("t", data::GeometryKind::Point,
                  {{"name", data::FieldType::Text, {}}, {"pop", data::FieldType::Double, {}}});
  for (auto& [x, y, n, p] : rows) d.push_feature(data::Point{x, y}, {data::Value(n), data::Value(p)});
  return d;
}

data::Dataset lines(std::vector<std::pair<data::Line, std::string>> rows) {
  data::Dataset d("t", data::GeometryKind::Polyline, {{"name", data::FieldType::Text, {}}});
  for (auto& [l, n] : rows) d.push_feature(data::MultiLineString{{l}}, {data::Value(n)});
  return d;
}

map::LabelClass named_class(std::string name, std::string field) {
  map::LabelClass c;
  c.name = std::move(name);
  c.field = std::move(field);
  return c;
}

std::vector<std::string> texts(const std::vector<LabelCandidate>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.item.text);
  return out;
}

TEST(MapLabelCandidates, ClassesFilterByWhereClauseScaleRangeAndVisibility) {
  LabelScene s(points({{-100, 0, "small", 50}, {100, 0, "big", 500}, {0, 100, "none", 5}}));
  s.labeling.classes.push_back(named_class("Big", "name"));
  s.labeling.classes[0].where = "pop > 100";
  s.labeling.classes.push_back(named_class("Broken", "name"));
  s.labeling.classes[1].where = "pop >>> 1";  // does not read: the class labels nothing
  s.labeling.classes.push_back(named_class("Far", "name"));
  s.labeling.classes[2].min_scale = 5000;  // only when zoomed in past 1:5,000
  s.labeling.classes.push_back(named_class("Hidden", "name"));
  s.labeling.classes[3].visible = false;
  s.labeling.base.where = "pop < 10";

  auto cs = s.collect();
  ASSERT_EQ(texts(cs), (std::vector<std::string>{"big", "none"}));
  EXPECT_EQ(cs[0].key.b, 0u);  // class index: listed classes first, the default class last
  EXPECT_EQ(cs[1].key.b, 4u);
  EXPECT_EQ(cs[0].key.a, s.layer.dataset.features()[1].id);
  EXPECT_EQ(cs[0].key.c, 7u);

  s.scale = 4000;  // now "Far" shows for every feature
  cs = s.collect();
  EXPECT_EQ(texts(cs), (std::vector<std::string>{"small", "big", "big", "none", "none"}));

  s.labeling.enabled = false;
  EXPECT_TRUE(s.collect().empty());
}

TEST(MapLabelCandidates, PriorityRanksLayerThenAreaThenClass) {
  LabelScene s(points({{0, 0, "a", 1}}));
  s.labeling.classes.push_back(named_class("First", "name"));
  auto cs = s.collect();
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_DOUBLE_EQ(cs[0].priority, 3e12);
  EXPECT_DOUBLE_EQ(cs[0].priority - cs[1].priority, 1e9);
}

TEST(MapLabelCandidates, TextsFromExpressionsFieldsAndStyles) {
  LabelScene s(points({{0, 0, "Oslo", 700000}, {50, 50, "", 3}, {-50, -50, "Bergen", 290000}}));
  map::LabelClass& c = s.labeling.base;
  c.by.text = "name || ' ' || pop";
  c.by.size = "pop / 50000";  // held to 4..72
  c.by.color = "'#ffffff'";
  c.color = {0, 0, 0, 255};
  auto cs = s.collect();
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].item.text.substr(0, 6), "Oslo 7");
  EXPECT_FLOAT_EQ(cs[0].item.size, 14);
  EXPECT_FLOAT_EQ(cs[2].item.size, 5.8f);
  EXPECT_EQ(cs[0].item.color, (Color8{255, 255, 255, 255}));
  EXPECT_EQ(cs[0].item.halo_color, (Color8{20, 21, 25, 210}));  // light text: dark halo

  c.by = {};
  c.field = "name";  // the empty name gives no label
  cs = s.collect();
  ASSERT_EQ(texts(cs), (std::vector<std::string>{"Oslo", "Bergen"}));
  EXPECT_EQ(cs[0].item.halo_color, (Color8{255, 255, 255, 225}));  // dark text: white halo
  c.halo_color = map::Rgba{1, 2, 3, 4};
  EXPECT_EQ(s.collect()[0].item.halo_color, (Color8{1, 2, 3, 4}));

  c.by.text = "name +";  // an expression that does not read is no text source
  EXPECT_TRUE(s.collect().empty());
  c.by = {};
  c.field = "missing";
  EXPECT_TRUE(s.collect().empty());

  c.field = "name";  // sizes a hostile file may hold give no label that only blocks others
  for (float size : {1e30f, NAN, 0.0f, -3.0f}) {
    c.size = size;
    EXPECT_TRUE(s.collect().empty()) << size;
  }
}

TEST(MapLabelCandidates, PlacementWordsOffsetTheAnchor) {
  // A point of symbol size 10 (g = 7) and a text block of 40 x 12 pixels.
  struct Case {
    LabelPlacement p;
    float dx, dy;
  };
  const Case cases[] = {{LabelPlacement::BelowLeft, -27, 13}, {LabelPlacement::AboveRight, 27, -13},
                        {LabelPlacement::Left, -27, 0},       {LabelPlacement::Below, 0, 13},
                        {LabelPlacement::Center, 0, 0},       {LabelPlacement::Auto, 0, -12.2f}};
  for (const Case& c : cases) {
    PointF d = placement_offset(c.p, true, 10, 40, 12);
    EXPECT_FLOAT_EQ(d.x, c.dx) << static_cast<int>(c.p);
    EXPECT_FLOAT_EQ(d.y, c.dy) << static_cast<int>(c.p);
  }
  EXPECT_FLOAT_EQ(placement_offset(LabelPlacement::Auto, false, 10, 40, 12).y, 0);  // centred on polygons

  // Through the layer: the anchor is the point plus (1.33 x offset + placement) x label factor.
  LabelScene s(points({{10, 20, "abcdefgh", 1}}));  // 8 characters at size 10: 40 px wide, 12.5 high
  s.labeling.base.placement = static_cast<uint8_t>(LabelPlacement::Right);
  s.labeling.base.offset = {3, -6};
  s.layer.reference_scale = 20000;  // twice the frame's scale: everything doubles
  auto cs = s.collect();
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_FLOAT_EQ(cs[0].item.size, 20);
  EXPECT_FLOAT_EQ(cs[0].own_layout.x, 210 + (1.33f * 3 + 27) * 2);
  EXPECT_FLOAT_EQ(cs[0].own_layout.y, 130 + (1.33f * -6) * 2);
  EXPECT_FLOAT_EQ(cs[0].item.x, cs[0].own_layout.x);

  s.layer.reference_scale = 100;  // 1:10,000 against 1:100 shrinks to the 0.01 floor
  EXPECT_FLOAT_EQ(s.collect()[0].item.size, 0.1f);
}

TEST(MapLabelCandidates, AnglesReadUpright) {
  EXPECT_FALSE(upright_label_angle(180));  // upside down turns into no angle at all
  EXPECT_FALSE(upright_label_angle(0));
  EXPECT_NEAR(*upright_label_angle(100), -80 * std::numbers::pi / 180, 1e-5);
  EXPECT_NEAR(*upright_label_angle(30), 30 * std::numbers::pi / 180, 1e-5);

  LabelScene s(points({{0, 0, "a", 1}}));
  s.labeling.base.by.angle = "pop * 100";
  auto cs = s.collect();
  ASSERT_EQ(cs.size(), 1u);
  ASSERT_TRUE(cs[0].own_layout.angle);
  EXPECT_NEAR(*cs[0].own_layout.angle, -80 * std::numbers::pi / 180, 1e-5);
}

TEST(MapLabelCandidates, OtherPositionsTryTheCornersFirst) {
  LabelScene s(points({{0, 0, "abcdefgh", 1}}));
  s.labeling.base.placement = static_cast<uint8_t>(LabelPlacement::Above);
  s.labeling.base.other_positions = true;
  auto cs = s.collect();
  ASSERT_EQ(cs.size(), 1u);
  ASSERT_EQ(cs[0].other_layouts.size(), 7u);  // the eight places but its own
  EXPECT_GT(cs[0].other_layouts[0].x, 200);   // above right first
  EXPECT_LT(cs[0].other_layouts[0].y, 150);
  EXPECT_LT(cs[0].other_layouts[1].x, 200);  // then above left

  // A second label where the first one's own place is: the first moves to a corner.
  std::vector<LabelCandidate> all = cs;
  LabelCandidate blocker = s.collect()[0];
  blocker.other_layouts.clear();
  blocker.priority += 1;
  all.push_back(blocker);
  auto placed = place_labels(all, {}, 400, 300, false, false, s.measure);
  // The wide blocker also covers both corners above; below right is free.
  ASSERT_EQ(placed.placed.size(), 2u);
  EXPECT_EQ(placed.placements[1].position, 3);
}

TEST(MapLabelCandidates, WrapAndBackgroundOnStraightLabels) {
  LabelScene s(points({{0, 0, "North Cape,Norway", 1}}));
  map::LabelClass& c = s.labeling.base;
  c.wrap_char = ",";
  map::LabelBackground bg;
  bg.fill = map::Rgba{255, 255, 255, 255};
  bg.padding = {2, 1};
  bg.radius = 3;
  c.background = bg;
  auto cs = s.collect();
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0].item.text, "North Cape\nNorway");
  ASSERT_TRUE(cs[0].item.background);
  EXPECT_FLOAT_EQ(cs[0].item.background->padding_x, 2);
  EXPECT_FLOAT_EQ(cs[0].item.background->radius, 3);

  bg.fill = map::Rgba{255, 255, 255, 0};  // paints nothing: no box
  c.background = bg;
  EXPECT_FALSE(s.collect()[0].item.background);
}

TEST(MapLabelCandidates, ParallelLabelsFollowTheLineUpright) {
  // Drawn right to left on the screen; the text still reads left to right.
  LabelScene s(lines({{{{100, 50}, {-100, 50}}, "Main St"}}));
  s.labeling.base.placement = static_cast<uint8_t>(LabelPlacement::Parallel);
  auto cs = s.collect();
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_FLOAT_EQ(cs[0].own_layout.x, 200);
  EXPECT_FLOAT_EQ(cs[0].own_layout.y, 100);
  ASSERT_TRUE(cs[0].own_layout.angle);
  EXPECT_NEAR(*cs[0].own_layout.angle, 0, 1e-6);

  // Repeats every 1.33 x 30 points from the middle, counted along the line as
  // drawn (from the right): ids 0, 1, 2 at x = 200, 239.9, 160.1.
  s.labeling.base.repeat = 30;
  cs = s.collect();
  ASSERT_EQ(cs.size(), 5u);
  EXPECT_EQ(cs[1].key.d, 1u);
  EXPECT_NEAR(cs[1].own_layout.x, 200 + 39.9, 1e-3);
  EXPECT_NEAR(cs[2].own_layout.x, 200 - 39.9, 1e-3);
  EXPECT_DOUBLE_EQ(cs[0].priority - cs[2].priority, 2);

  // A line off the picture gives nothing; its part inside the picture does.
  LabelScene off(lines({{{{-1000, 500}, {1000, 500}}, "Far"}, {{{-1000, 0}, {1000, 0}}, "Across"}}));
  off.labeling.base.placement = static_cast<uint8_t>(LabelPlacement::Parallel);
  cs = off.collect();
  ASSERT_EQ(texts(cs), (std::vector<std::string>{"Across"}));
  EXPECT_FLOAT_EQ(cs[0].own_layout.x, 200);
}

TEST(MapLabelCandidates, CurvedLabelsLayGlyphsAlongTheLine) {
  LabelScene s(lines({{{{-100, 0}, {0, 0}, {100, 10}}, "Riverside"}}));
  s.labeling.base.placement = static_cast<uint8_t>(LabelPlacement::Curved);
  auto cs = s.collect();
  ASSERT_EQ(cs.size(), 1u);
  ASSERT_EQ(cs[0].own_layout.glyphs.size(), 9u);
  EXPECT_EQ(cs[0].own_layout.glyphs[0].text, "R");
  EXPECT_FALSE(cs[0].item.background);

  // With other positions: one label that may slide along its line.
  s.labeling.base.other_positions = true;
  cs = s.collect();
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0].kind, CandidateKind::Curved);
  EXPECT_GT(cs[0].line_positions.size(), 1u);
  auto l = layout_at_position(cs[0], 1);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->glyphs.size(), 9u);
}

TEST(MapLabelCandidates, OffsetsSpreadFromTheMiddle) {
  EXPECT_EQ(label_offsets(100, 20, 10), (std::vector<float>{50, 35, 65, 20, 80, 5, 95}));
  EXPECT_EQ(label_offsets(100, 0, 10), (std::vector<float>{50}));
  EXPECT_EQ(label_offsets(1000, 20, 10).size(), 8u);
}

TEST(MapLabelCandidates, GlyphClustersKeepMarksWithTheirCharacter) {
  EXPECT_EQ(glyph_clusters("e\xcc\x81te"), (std::vector<std::string>{"e\xcc\x81", "t", "e"}));
  EXPECT_EQ(glyph_clusters("\xc3\xa5l"), (std::vector<std::string>{"\xc3\xa5", "l"}));
}

TEST(MapLabelCandidates, GraphicsTextsBecomeFixedLabels) {
  data::Dataset d("g", data::GeometryKind::Point,
                  {{"kind", data::FieldType::Text, {}}, {"text", data::FieldType::Text, {}},
                   {"fill", data::FieldType::Text, {}}, {"font_size", data::FieldType::Double, {}}});
  d.push_feature(data::Point{0, 0}, {data::Value("text"), data::Value("Map {map}"), data::Value("#ff0000"),
                                     data::Value(20.0)});
  d.push_feature(data::Point{5, 5}, {data::Value("arrow"), data::Value("not a text"), data::Value(), data::Value()});
  LabelScene s(std::move(d));
  s.layer.graphics = true;
  s.layer.selection = {0};
  map::MapTextContext tc;
  tc.map_name = "Harbour";
  LabelFrame f = s.frame();
  f.text_context = &tc;
  LabelSource src;
  src.layer = &s.layer;
  src.geometries = &s.geoms;
  src.mask = s.mask;
  src.opacity = 0.5f;
  std::vector<LabelItem> fixed;
  collect_graphics_texts(f, src, fixed);
  ASSERT_EQ(fixed.size(), 1u);
  EXPECT_EQ(fixed[0].text, "Map Harbour");
  EXPECT_EQ(fixed[0].color, (Color8{255, 0, 0, 128}));
  EXPECT_FLOAT_EQ(fixed[0].size, 20);
  EXPECT_FLOAT_EQ(fixed[0].x, 200);
  EXPECT_TRUE(fixed[0].selected);
  EXPECT_TRUE(fixed[0].halo_on);

  src.opacity = 0;
  fixed.clear();
  collect_graphics_texts(f, src, fixed);
  EXPECT_TRUE(fixed.empty());
}

}  // namespace map_label_candidates_test
