#include <gtest/gtest.h>

#include <algorithm>

#include "map/map.hpp"
#include "render/map/frame.hpp"

namespace map_label_frame_test {

using namespace tolvane;
using namespace tolvane::render;

constexpr double kMetresPerDegree = 6378137.0 * 0.017453292519943295;

struct Fixture {
  map::Map m = map::Map::create("m");
  // 200 x 100 px, 0.1 degree of longitude per pixel around (0, 0).
  RenderView view{200, 100, 1, 0, 0, 0.1 * kMetresPerDegree, 0, 0, 0};

  Fixture() { m.basemap = map::Basemap::Blank; }

  // A point layer put on top of the others, labelled by its "name" field.
  map::Layer& add_points(std::vector<std::pair<data::Point, std::string>> rows) {
    data::Dataset d("t", data::GeometryKind::Point, {{"name", data::FieldType::Text, {}}});
    for (auto& [p, n] : rows) d.push_feature(p, {data::Value(n)});
    m.layers.insert(m.layers.begin(), map::Layer::new_for_table(m.allocate_id(), std::move(d)));
    m.layers.front().labels.enabled = true;
    return m.layers.front();
  }

  std::vector<std::string> placed() {
    auto f = render_map(m, view, false, false, false);
    EXPECT_TRUE(f) << (f ? "" : f.error());
    std::vector<std::string> out;
    if (f)
      for (const auto& it : f->labels.placed) out.push_back(it.text);
    return out;
  }
};

TEST(MapLabelFrame, UpperLayersWinCollisionsAndPausedLabelsVanish) {
  Fixture fx;
  fx.add_points({{data::Point{0, 0}, "Lower"}, {data::Point{-7, 0}, "Alone"}});
  fx.add_points({{data::Point{0.2, 0}, "Upper"}});  // drawn later, so its label ranks higher
  auto texts = fx.placed();
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Alone", "Upper"}));

  uint32_t g = fx.m.add_graphics_layer("notes");
  map::Layer& notes = *fx.m.layer_by_id(g);
  std::vector<data::Value> row(notes.dataset.fields.size());
  row[0] = data::Value("text");
  row[1] = data::Value("Note on {map}");
  notes.dataset.push_feature(data::Point{5, 0}, row);
  fx.m.label_display.paused = true;  // class labels pause; graphics texts are map content and stay
  EXPECT_EQ(fx.placed(), (std::vector<std::string>{"Note on m"}));
}

TEST(MapLabelFrame, RotatedMapsPlaceLabelsInTheTurnedView) {
  Fixture fx;
  fx.view.bearing = 90;  // east at the top
  fx.add_points({{data::Point{3, 0}, "East"}});
  auto f = render_map(fx.m, fx.view, false, false, false);
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->labels.placed.size(), 1u);
  const LabelItem& it = f->labels.placed[0];
  // The point sits 30 px above the centre; its label stays upright just above it.
  EXPECT_NEAR(it.x, 100, 0.5);
  EXPECT_LT(it.y, 50 - 30);
  EXPECT_GT(it.y, 50 - 30 - 15);
  EXPECT_FALSE(it.angle);
}

TEST(MapLabelFrame, ClassesFilterAndScaleRangesInARenderedMap) {
  Fixture fx;
  data::Dataset d("t", data::GeometryKind::Point,
                  {{"name", data::FieldType::Text, {}}, {"pop", data::FieldType::Double, {}}});
  d.push_feature(data::Point{-5, 0}, {data::Value("Village"), data::Value(800.0)});
  d.push_feature(data::Point{5, 0}, {data::Value("City"), data::Value(90000.0)});
  fx.m.layers.insert(fx.m.layers.begin(), map::Layer::new_for_table(fx.m.allocate_id(), std::move(d)));
  map::Layer& l = fx.m.layers.front();
  l.labels.enabled = true;
  map::LabelClass big;
  big.name = "Big";
  big.field = "name";
  big.where = "pop > 10000";
  big.size = 14;
  l.labels.classes.push_back(big);
  l.labels.base.where = "pop <= 10000";
  l.labels.base.min_scale = 1000;  // small places only when zoomed in past 1:1,000
  EXPECT_EQ(fx.placed(), (std::vector<std::string>{"City"}));
  l.labels.base.min_scale.reset();
  auto texts = fx.placed();
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"City", "Village"}));
}

TEST(MapLabelFrame, LineLabelsFollowRoadsOnRotatedMaps) {
  Fixture fx;
  data::Dataset d("roads", data::GeometryKind::Polyline, {{"name", data::FieldType::Text, {}}});
  d.push_feature(data::MultiLineString{{{{-8, 0}, {8, 0}}}}, {data::Value("Main Road")});
  fx.m.layers.insert(fx.m.layers.begin(), map::Layer::new_for_table(fx.m.allocate_id(), std::move(d)));
  map::Layer& l = fx.m.layers.front();
  l.labels.enabled = true;
  l.labels.base.placement = 10;  // parallel
  fx.view.bearing = 90;          // the road now runs down the picture
  auto f = render_map(fx.m, fx.view, false, false, false);
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->labels.placed.size(), 1u);
  const LabelItem& it = f->labels.placed[0];
  ASSERT_TRUE(it.angle);
  EXPECT_NEAR(std::fabs(*it.angle), 1.5708, 1e-3);
  EXPECT_NEAR(it.x, 100, 0.5);
  EXPECT_NEAR(it.y, 50, 0.5);
}

}  // namespace map_label_frame_test
