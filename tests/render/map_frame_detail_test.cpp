// Layers with very many vertices are drawn from their thinned copies: the
// copies stand where the full geometry stands, in the view's units.
#include <gtest/gtest.h>

#include <cmath>

#include "map/map.hpp"
#include "render/map/frame.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace {

constexpr double kMetresPerDegree = 6378137.0 * 0.017453292519943295;

bool painted(const RenderedFrame& f, uint32_t x, uint32_t y) {
  auto c = f.canvas.pixmap().pixel(x, y);
  return !(c.r == 255 && c.g == 255 && c.b == 255);
}

// A 200,001-vertex line along the equator from 10 E to 30 E, over the
// threshold above which layers are drawn from thinned copies.
map::Map dense_line_map(bool labels) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  data::Dataset d("dense", data::GeometryKind::Polyline, {});
  data::Line line;
  for (int i = 0; i <= 200000; ++i) line.push_back({10 + i * 1e-4, 0});
  d.push_feature(data::MultiLineString{{line}}, {});
  m.layers.push_back(map::Layer::new_for_table(m.allocate_id(), std::move(d)));
  m.layers.front().labels.enabled = labels;
  return m;
}

}  // namespace

TEST(MapFrameDetail, DenseLayersDrawFromThinnedCopiesInPlace) {
  for (bool labels : {false, true}) {
    map::Map m = dense_line_map(labels);
    RenderView view{360, 180, 1, 0, 0, kMetresPerDegree, 0, 0, 0};  // one degree per pixel
    auto f = render_map(m, view, false, false, false);
    ASSERT_TRUE(f) << f.error();
    const auto& cache = m.layers.front().cache;
    // Without labels the layer takes a source piece, with them a level.
    EXPECT_EQ(static_cast<bool>(cache.current_piece), !labels);
    EXPECT_EQ(cache.detail_levels.empty(), !labels);
    EXPECT_TRUE(painted(*f, 200, 90)) << labels;   // 20 E
    EXPECT_FALSE(painted(*f, 185, 90)) << labels;  // 5 E: nothing there
  }
}
