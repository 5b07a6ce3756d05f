// Which layers a view draws, multi-part lines on reused path buffers, and the
// longest visible piece of a line.
#include <gtest/gtest.h>

#include <unordered_set>

#include "map/map.hpp"
#include "render/map/frame.hpp"
#include "render/map/line_parts.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace {

map::Layer layer(map::Map& m, const char* name, data::GeometryKind kind) {
  data::Dataset d(name, kind, {{"name", data::FieldType::Text, {}}});
  return map::Layer::new_for_table(m.allocate_id(), std::move(d));
}

}  // namespace

TEST(LineParts, LayersDrawnAtTheViewScales) {
  map::Map m = map::Map::create("m");
  std::vector<map::Layer>& ls = m.layers;
  ls.clear();
  ls.push_back(layer(m, "Gewässer", data::GeometryKind::Polygon));  // 0: not drawn beyond 1:50,000
  ls.back().min_scale = 50000;
  ls.push_back(layer(m, "Gebäude", data::GeometryKind::Polygon));   // 1: not drawn closer than 1:10,000
  ls.back().max_scale = 10000;
  ls.push_back(layer(m, "Wege", data::GeometryKind::Polyline));          // 2: in a hidden group
  ls.push_back(layer(m, "Hafen", data::GeometryKind::Polygon));      // 3: hidden, a mask
  ls.back().visible = false;
  ls.push_back(layer(m, "Bojen", data::GeometryKind::Point));        // 4: masked by HAFEN
  ls.back().mask = "HAFEN";
  ls.push_back(layer(m, "Kanten", data::GeometryKind::Polyline));        // 5: masked by a line layer
  ls.back().mask = "wege";
  ls.push_back(layer(m, "Alt", data::GeometryKind::Point));          // 6: hidden, its mask not followed
  ls.back().visible = false;
  ls.back().mask = "Gewässer";
  map::LayerGroup g;
  g.id = m.allocate_id();
  g.visible = false;
  g.children = {ls[2].id};
  m.groups.push_back(g);

  auto drawn = [&](std::vector<double> scales) {
    std::unordered_set<uint32_t> ids;
    layers_to_draw(ids, ls, m, scales);
    std::vector<int> out;
    for (int i = 0; i < int(ls.size()); ++i)
      if (ids.contains(ls[i].id)) out.push_back(i);
    return out;
  };
  EXPECT_EQ(drawn({25000}), (std::vector<int>{0, 1, 3, 4, 5}));
  EXPECT_EQ(drawn({50000}), (std::vector<int>{0, 1, 3, 4, 5}));
  EXPECT_EQ(drawn({50001}), (std::vector<int>{1, 3, 4, 5}));  // the hidden layer's mask is not followed
  EXPECT_EQ(drawn({10000}), (std::vector<int>{0, 1, 3, 4, 5}));
  EXPECT_EQ(drawn({9999}), (std::vector<int>{0, 3, 4, 5}));
  // A tilted view: its near ground admits the first layer, its far ground the second.
  EXPECT_EQ(drawn({9999, 50001}), (std::vector<int>{0, 1, 3, 4, 5}));
  EXPECT_EQ(drawn({}), (std::vector<int>{}));

  // Two polygon layers of the mask's name: the first in map order.
  ls.push_back(layer(m, "hafen", data::GeometryKind::Polygon));
  EXPECT_EQ(drawn({25000}), (std::vector<int>{0, 1, 3, 4, 5, 7}));  // 7 is visible on its own
  ls.back().visible = false;
  EXPECT_EQ(drawn({25000}), (std::vector<int>{0, 1, 3, 4, 5}));
}

TEST(LineParts, LongestVisiblePieceOnTheScreen) {
  // 100 x 100 logical pixels, one map unit a pixel, centred on 0, 0.
  RenderView view{100, 100, 1, 0, 0, 1, 0, 0, 0};
  DrawContext ctx{&view};
  ctx.view_box = visible_extent(view);
  const data::Line outside{{200, 200}, {300, 260}};
  const data::Line across{{-80, 0}, {80, 0}};        // cut to 100 px
  const data::Line diagonal{{-10, -10}, {30, 30}};   // 56.6 px
  EXPECT_FALSE(longest_visible_piece(std::vector<data::Line>{outside}, ctx, 100, 100));
  auto best = longest_visible_piece(std::vector<data::Line>{diagonal, across, outside}, ctx, 100, 100);
  ASSERT_TRUE(best);
  ASSERT_EQ(best->size(), 2u);
  EXPECT_FLOAT_EQ((*best)[0].x, 0);
  EXPECT_FLOAT_EQ((*best)[1].x, 100);
  EXPECT_FLOAT_EQ((*best)[1].y, 50);
  // Equal lengths: the later piece.
  const data::Line up{{10, -20}, {10, 20}}, right{{-20, 10}, {20, 10}};
  best = longest_visible_piece(std::vector<data::Line>{up, right}, ctx, 100, 100);
  ASSERT_TRUE(best);
  EXPECT_FLOAT_EQ((*best)[0].y, 40);
  EXPECT_FLOAT_EQ((*best)[1].y, 40);
  // An empty kept line loses to an empty candidate too (-0 below +0 never arises here).
  EXPECT_EQ(longer_screen_line({{0, 0}, {3, 4}}, {{0, 0}, {0, 5}}).back().y, 5);
  EXPECT_EQ(longer_screen_line({{0, 0}, {3, 4}}, {{0, 0}, {0, 4}}).back().x, 3);
}

TEST(LineParts, LinePathBuffersKeptUpTo16384Points) {
  RenderView view{400, 400, 1, 0, 0, 1, 0, 0, 0};
  DrawContext ctx{&view};
  ctx.view_box = visible_extent(view);
  auto canvas = Canvas::create(400, 400);
  ASSERT_TRUE(canvas);
  map::Symbol sym;
  sym.stroke = {200, 30, 30, 255};
  sym.stroke_width = 2;
  std::vector<map::LineStroke> strokes(1);
  auto zigzag = [](size_t n) {
    data::Line l;
    for (size_t i = 0; i < n; ++i) l.push_back({-150 + 300.0 * double(i) / double(n), i % 2 ? 20.0 : -20.0});
    return l;
  };
  PathBuffers slot;
  draw_line_parts(slot, ctx, *canvas, std::vector<data::Line>{zigzag(16384)}, sym, strokes);
  ASSERT_TRUE(slot.kept);
  EXPECT_EQ(slot.kept->points().size(), 16384u);
  draw_line_parts(slot, ctx, *canvas, std::vector<data::Line>{zigzag(16385)}, sym, strokes);
  EXPECT_FALSE(slot.kept);
  draw_line_parts(slot, ctx, *canvas, std::vector<data::Line>{zigzag(10)}, sym, strokes);
  ASSERT_TRUE(slot.kept);
  draw_line_parts(slot, ctx, *canvas, std::vector<data::Line>{{{5, 5}}}, sym, strokes);  // no path
  EXPECT_FALSE(slot.kept);
  // The line was drawn: the stroke colour under the middle of the picture.
  const auto px = canvas->pixmap().pixel(200, 200);
  EXPECT_GT(px.r, 100);
}
