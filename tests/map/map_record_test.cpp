#include <gtest/gtest.h>

#include "map/map.hpp"
#include "map/view_projection.hpp"
#include "map_test_util.hpp"

namespace tolvane::map {
namespace {

using test::group;
using test::map_with;
using test::point_layer;

TEST(MapIds, AllocateFollowsCounterAndIds) {
  Map empty = Map::create("m");
  empty.next_layer_id = 0;
  EXPECT_EQ(empty.allocate_id(), 1u);
  EXPECT_EQ(empty.allocate_id(), 2u);

  Map lagging = map_with({7});
  lagging.next_layer_id = 3;
  EXPECT_EQ(lagging.allocate_id(), 8u);
  EXPECT_EQ(lagging.next_layer_id, 9u);

  Map full = map_with({4294967295u, 1, 2});
  EXPECT_EQ(full.allocate_id(), 3u);
  EXPECT_EQ(full.next_layer_id, 4u);

  Map with_group = Map::create("m");
  with_group.groups.push_back(group(12, {}));
  EXPECT_GE(with_group.allocate_id(), 13u);
}

TEST(MapIds, GraphicsLayerGoesOnTopWithFreshId) {
  Map m = map_with({5, 9});
  uint32_t id = m.add_graphics_layer("Sketch");
  EXPECT_GT(id, 9u);
  ASSERT_EQ(m.layers.front().id, id);
  const auto& l = m.layers.front();
  EXPECT_TRUE(l.graphics);
  EXPECT_EQ(l.dataset.geometry_type, data::GeometryKind::Table);
  ASSERT_EQ(l.dataset.fields.size(), 12u);
  EXPECT_EQ(l.dataset.fields[6].name, "font_size");
  EXPECT_EQ(l.dataset.fields[11].ty, data::FieldType::Double);
}

TEST(MapRecord, LookupsByNameAndWord) {
  Map m = Map::create("m");
  m.layers.push_back(point_layer(1, "roads"));
  m.layers.push_back(point_layer(2, "Roads"));
  ASSERT_NE(m.find_layer_by_name("ROADS"), nullptr);
  EXPECT_EQ(m.find_layer_by_name("ROADS")->id, 1u);
  EXPECT_EQ(m.find_layer_by_name("rivers"), nullptr);

  EXPECT_EQ(parse_basemap("  Midnight "), Basemap::Midnight);
  EXPECT_EQ(parse_basemap("night"), std::nullopt);
  EXPECT_EQ(parse_popup_mode("SELECTEDINCONTENTS"), PopupMode::SelectedInContents);
}

TEST(MapRecord, NewMapDefaults) {
  Map m = Map::create("World");
  EXPECT_EQ(m.camera.center[0], 0);
  EXPECT_EQ(m.camera.center[1], 2000000);
  EXPECT_EQ(m.camera.res, 30000);
  EXPECT_EQ(m.projection, ProjectionSetting::web_mercator());
  EXPECT_EQ(m.body, "earth");
  EXPECT_EQ(m.next_layer_id, 1u);
  EXPECT_EQ(m.basemap, Basemap::Paper);
}

TEST(MapRecord, ZoomToPointAddsFixedMargin) {
  Map m = Map::create("m");
  m.zoom_to_lon_lat_box({10, 50, 10, 50}, 800, 600);
  auto c = m.center_lon_lat();
  EXPECT_NEAR(c.first, 10, 1e-9);
  EXPECT_NEAR(c.second, 50, 1e-4);
  // 0.04 degrees of Web Mercator x across 800 px.
  double span = 0.04 * 0.017453292519943295 * 6378137.0;
  double y_span = web_mercator::forward(0, 50.02).second - web_mercator::forward(0, 49.98).second;
  EXPECT_NEAR(m.camera.res, std::max(span / 800, y_span / 600), 1e-6);

  Camera before = m.camera;
  m.zoom_to_lon_lat_box({0, 0, 20, 20}, 1, 600);
  EXPECT_EQ(m.camera, before);
}

}  // namespace
}  // namespace tolvane::map
