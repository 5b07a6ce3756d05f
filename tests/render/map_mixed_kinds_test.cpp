// A file may mix geometry kinds; the layer's default symbol is made for the
// majority kind and the other features must still show.
#include <gtest/gtest.h>

#include "map/map.hpp"
#include "render/map/feature_kind_symbol.hpp"
#include "render/map/frame.hpp"

namespace map_mixed_kinds_test {

using namespace tolvane;
using namespace tolvane::render;

constexpr double kMetresPerDegree = 6378137.0 * 0.017453292519943295;

struct Frame {
  map::Map m = map::Map::create("m");
  RenderView view{200, 100, 1, 0, 0, 0.1 * kMetresPerDegree, 0, 0, 0};  // 0.1 degree per pixel

  explicit Frame(data::Dataset d) {
    m.basemap = map::Basemap::Blank;
    uint32_t id = m.allocate_id();
    m.layers.insert(m.layers.begin(), map::Layer::new_for_table(id, std::move(d)));
    m.layers.front().labels.enabled = false;
  }
  RenderedFrame render() {
    auto f = render_map(m, view, false, false, false);
    EXPECT_TRUE(f) << (f ? "" : f.error());
    return std::move(*f);
  }
};

bool whitish(Rgba8 p) { return p.r > 235 && p.g > 235 && p.b > 235; }

TEST(MixedKinds, LineInAPointLayerIsDrawnInTheMarkerColour) {
  data::Dataset d("mixed", data::GeometryKind::Point, {});
  d.push_feature(data::Point{-6, 0}, {});
  d.push_feature(data::Point{-5, 0}, {});
  d.push_feature(data::MultiLineString{{{{1, -4}, {1, 4}}}}, {});
  Frame fx(std::move(d));
  auto f = fx.render();
  // The default point outline is white: the line must not take it.
  bool seen = false;
  for (uint32_t x = 108; x <= 112; ++x) {
    Rgba8 p = f.canvas.pixmap().pixel(x, 50);
    if (!whitish(p) && p.r > p.b) seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST(MixedKinds, PointInAPolygonLayerGetsAMarker) {
  data::Dataset d("mixed", data::GeometryKind::Polygon, {});
  d.push_feature(data::MultiPolygon{{{{{-8, -2}, {-4, -2}, {-4, 2}, {-8, 2}, {-8, -2}}}}}, {});
  d.push_feature(data::MultiPolygon{{{{{2, -2}, {3, -2}, {3, 2}, {2, 2}, {2, -2}}}}}, {});
  d.push_feature(data::Point{6, 0}, {});
  Frame fx(std::move(d));
  auto f = fx.render();
  EXPECT_FALSE(whitish(f.canvas.pixmap().pixel(160, 50)));
  EXPECT_FALSE(whitish(f.canvas.pixmap().pixel(161, 51)));
}

TEST(MixedKinds, FeaturesOfTheLayersKindKeepTheLayerSymbol) {
  map::Symbol s;
  s.fill = map::rgb(0x4a90d9);
  s.stroke = map::rgb(0xffffff);
  s.stroke_width = 0.5f;
  s.size = 0;
  data::MultiLineString line{{{{0, 0}, {1, 1}}}};
  data::Point pt{0, 0};
  EXPECT_FALSE(stray_kind_symbol(s, data::GeometryKind::Polyline, line));
  EXPECT_FALSE(stray_kind_symbol(s, data::GeometryKind::Point, pt));
  auto l = stray_kind_symbol(s, data::GeometryKind::Point, line);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->stroke, s.fill);
  EXPECT_EQ(l->stroke_width, 1.0f);
  auto p = stray_kind_symbol(s, data::GeometryKind::Polyline, pt);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size, kStrayPointSize);
  s.size = 3;
  EXPECT_FALSE(stray_kind_symbol(s, data::GeometryKind::Polygon, pt));  // a size set by hand stays
}

}  // namespace map_mixed_kinds_test
