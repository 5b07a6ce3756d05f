#include <gtest/gtest.h>

#include "map/map.hpp"
#include "render/map/frame.hpp"
#include "render/map/frame_masks.hpp"

namespace map_layer_drawing_masks_test {

using namespace tolvane;
using namespace tolvane::render;

constexpr double kMetresPerDegree = 6378137.0 * 0.017453292519943295;

data::MultiPolygon box(double x0, double y0, double x1, double y1) {
  return {{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}}};
}

struct Fixture {
  map::Map m = map::Map::create("m");
  // 200 x 100 px, 0.1 degree of longitude per pixel around (0, 0).
  RenderView view{200, 100, 1, 0, 0, 0.1 * kMetresPerDegree, 0, 0, 0};
  DrawContext ctx{&view, 1, false, true, visible_extent(view), nullptr};

  map::Layer& add(std::string name, data::GeometryKind kind, std::vector<data::Geometry> rows) {
    data::Dataset d("t", kind, {});
    for (auto& g : rows) d.push_feature(g, {});
    m.layers.insert(m.layers.begin(), map::Layer::new_for_table(m.allocate_id(), std::move(d)));
    m.layers.front().name = std::move(name);
    return m.layers.front();
  }

  std::vector<LayerMask> masks() {
    auto r = build_layer_masks(m, 1e6, ctx, nullptr, "mercator", 200, 100);
    EXPECT_TRUE(r);
    return std::move(*r);
  }
};

uint8_t at(const Mask& m, uint32_t x, uint32_t y) { return m.coverage[size_t(y) * m.width + x]; }

TEST(MapLayerMasks, SwipeShowsTheLayerLeftOfTheDivider) {
  Fixture fx;
  uint32_t id = fx.add("a", data::GeometryKind::Polygon, {box(-1, -1, 1, 1)}).id;
  fx.add("b", data::GeometryKind::Polygon, {box(-1, -1, 1, 1)});
  EXPECT_TRUE(fx.masks().empty());  // nothing masked, no swipe

  fx.m.swipe.layer = id;
  struct Case {
    double position;
    uint32_t shown;  // columns from the left
  } cases[] = {{0.5, 100}, {2, 200}, {-1, 0}, {0.25, 50}, {1, 200}};
  for (const Case& c : cases) {
    fx.m.swipe.position = c.position;
    auto masks = fx.masks();
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks[0].layer_id, id);
    const Mask* m = find_layer_mask(masks, id);
    ASSERT_NE(m, nullptr);
    if (c.shown > 0) {
      EXPECT_EQ(at(*m, c.shown - 1, 50), 255) << c.position;
    }
    if (c.shown < 200) {
      EXPECT_EQ(at(*m, c.shown, 50), 0) << c.position;
    }
    EXPECT_EQ(at(*m, 0, 0), c.shown > 0 ? 255 : 0) << c.position;
  }
  EXPECT_EQ(find_layer_mask(fx.masks(), id + 1), nullptr);

  // A swipe layer out of sight gets no mask.
  fx.m.layer_by_id(id)->visible = false;
  EXPECT_TRUE(fx.masks().empty());
}

TEST(MapLayerMasks, MaskLayerAndSwipeTogether) {
  Fixture fx;
  fx.add("Clip", data::GeometryKind::Polygon, {box(-5, -3, 5, 3)});
  fx.add("clip", data::GeometryKind::Polyline, {data::MultiLineString{{{{0, 0}, {1, 1}}}}});  // passed over
  auto& l = fx.add("layer", data::GeometryKind::Polygon, {box(-8, -4, 8, 4)});
  l.mask = "CLIP";
  fx.m.swipe.layer = l.id;
  fx.m.swipe.position = 0.5;
  auto masks = fx.masks();
  ASSERT_EQ(masks.size(), 1u);
  const Mask& m = masks[0].mask;
  EXPECT_EQ(at(m, 75, 50), 255);   // inside the clip polygon, left of the divider
  EXPECT_EQ(at(m, 125, 50), 0);    // inside the polygon, right of the divider
  EXPECT_EQ(at(m, 20, 50), 0);     // left of the divider, outside the polygon

  // Two layers masked by one polygon layer share its outline.
  auto& other = fx.add("other", data::GeometryKind::Polygon, {box(-8, -4, 8, 4)});
  other.mask = "clip";
  auto two = fx.masks();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(at(*find_layer_mask(two, other.id), 125, 50), 255);
}

TEST(MapFrameEffects, StarsNeverTouchAFlatFrameButOtherEffectsDo) {
  map::Map m = map::Map::create("m");
  m.graticule.settings = "off";
  RenderView view{40, 20, 1, 0, 0, 0.1 * kMetresPerDegree, 0, 0, 0};
  ASSERT_TRUE(m.view.effects.stars);  // on for new maps
  auto plain = render_map(m, view, false, false, true);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->canvas.has_recording());  // still vector output
  Rgba8 backdrop = plain->canvas.pixmap().pixel(1, 1);

  m.view.effects.contrast = -100;
  auto grey = render_map(m, view, false, false, true);
  ASSERT_TRUE(grey);
  EXPECT_FALSE(grey->canvas.has_recording());  // post-processed pixels are not vectors
  EXPECT_EQ(grey->canvas.pixmap().pixel(1, 1), (Rgba8{128, 128, 128, 255}));
  EXPECT_NE(backdrop, (Rgba8{128, 128, 128, 255}));
}

}  // namespace map_layer_drawing_masks_test
