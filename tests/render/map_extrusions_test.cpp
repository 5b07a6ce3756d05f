#include <gtest/gtest.h>

#include "map/map.hpp"
#include "render/map/extrusions.hpp"
#include "render/map/frame.hpp"
#include "render/map/paint_util.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace {

// A flat 200 x 200 view, one map unit per pixel, centred on (0, 0): map
// point (x, y) is pixel (100 + x, 100 - y).
struct Blocks {
  RenderView view{200, 200, 1, 0, 0, 1, 0, 0, 0};
  DrawContext ctx{&view, 1, false, true, geom::Extent{-100, -100, 100, 100}, nullptr, nullptr};
  map::Map m = map::Map::create("m");
  map::Layer* layer = nullptr;
  map::GeometryList geoms;

  Blocks(std::vector<std::pair<data::MultiPolygon, data::Value>> rows, map::Rgba fill) {
    data::Dataset d("blocks", data::GeometryKind::Polygon, {{"Höhe", data::FieldType::Text, {}}});
    for (auto& [g, v] : rows) {
      d.push_feature(g, {v});
      geoms.emplace_back(g);
    }
    m.layers.push_back(map::Layer::new_for_table(m.allocate_id(), std::move(d)));
    layer = &m.layers.back();
    map::Symbol s;
    s.fill = fill;
    s.stroke = {20, 20, 20, 255};
    s.stroke_width = 0;
    layer->renderer.v = map::SingleRenderer{s};
  }

  std::vector<ShapeRecord> records(const ExtrusionSettings& e, double ppm = 1) {
    std::vector<uint8_t> mask(geoms.size(), 1);
    return build_shape_records(ctx, *layer, geoms, mask, e, ppm);
  }
};

data::MultiPolygon square(double x0, double y0, double x1, double y1) {
  // With a hole, which blocks leave out.
  double mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
  return {{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}},
            {{mx - 1, my - 1}, {mx + 1, my - 1}, {mx + 1, my + 1}, {mx - 1, my + 1}, {mx - 1, my - 1}}}}};
}

Canvas blank() {
  auto c = Canvas::create(200, 200);
  EXPECT_TRUE(c);
  c->fill_rect(RectF{0, 0, 200, 200}, solid_paint(map::Rgba{255, 255, 255, 255}), Affine{});
  return std::move(*c);
}

Rgba8 at(const Canvas& c, uint32_t x, uint32_t y) { return c.pixmap().pixel(x, y); }

}  // namespace

TEST(Extrusions, HeightsFromFieldValues) {
  struct Case {
    data::Value value;
    float want;
  };
  const Case cases[] = {
      {data::Value(std::string(" 12.5 ")), 12.5f * 2 * 3}, {data::Value(std::string("tall")), 7.0f * 2 * 3},
      {data::Value(), 7.0f * 2 * 3},                         {data::Value(int64_t{-5}), 0.0f},
      {data::Value(1e9), 4000.0f},                           {data::Value(true), 1.0f * 2 * 3},
  };
  for (const Case& c : cases) {
    Blocks s({{square(-10, -10, 10, 10), c.value}}, {200, 100, 0, 255});
    ExtrusionSettings e;
    e.field = "HÖHE";  // non-ASCII letters are compared as they are
    e.height = 7;
    e.factor = 2;
    auto none = s.records(e, 3);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FLOAT_EQ(none[0].height, 7.0f * 2 * 3);  // no field of that name: the constant height
    e.field = "Höhe";
    auto r = s.records(e, 3);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FLOAT_EQ(r[0].height, c.want);
    ASSERT_EQ(r[0].rings.size(), 1u);  // the outer ring only, without its repeated start
    EXPECT_EQ(r[0].rings[0].size(), 4u);
    EXPECT_FLOAT_EQ(r[0].mean_y, 100.0f);
  }
}

TEST(Extrusions, ReadsStoredSettingsWithDefaults) {
  auto d = read_extrusion(map::Extrusion{"{}"});
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->field);
  EXPECT_EQ(d->height, 0);
  EXPECT_EQ(d->factor, 1);
  EXPECT_TRUE(d->face_culling);
  EXPECT_TRUE(d->lighting);
  EXPECT_FALSE(d->shadows);
  auto full = read_extrusion(
      map::Extrusion{R"({"field":"h","height":3.5,"factor":2,"face_culling":false,"lighting":false,"shadows":true})"});
  ASSERT_TRUE(full);
  EXPECT_EQ(*full->field, "h");
  EXPECT_EQ(full->height, 3.5);
  EXPECT_FALSE(full->face_culling);
  EXPECT_TRUE(full->shadows);
  EXPECT_FALSE(read_extrusion(map::Extrusion{"[1"}));
  EXPECT_FALSE(read_extrusion(map::Extrusion{R"({"height":"tall"})"}));
}

TEST(Extrusions, WallShadesAndRoofColour) {
  EXPECT_EQ(shaded_wall_colour({200, 100, 0, 255}, 0.75), (map::Rgba{150, 75, 0, 255}));
  EXPECT_EQ(shaded_wall_colour({200, 100, 0, 255}, 0.95), (map::Rgba{190, 95, 0, 255}));
  EXPECT_EQ(shaded_wall_colour({200, 100, 0, 255}, 1.1), (map::Rgba{206, 116, 26, 255}));

  Blocks s({{square(-20, -20, 20, 20), data::Value()}}, {200, 100, 0, 255});
  ExtrusionSettings e;
  e.height = 30;
  e.lighting = false;
  auto canvas = blank();
  draw_shape_records(canvas, 1, e, s.records(e), true, true);
  // Ring from y 80 to 120 on screen, raised 30 px: roof 50..90, bottom wall 90..120.
  EXPECT_EQ(at(canvas, 100, 105), (Rgba8{150, 75, 0, 255}));  // bottom wall, shaded 0.75
  EXPECT_EQ(at(canvas, 100, 70), (Rgba8{200, 100, 0, 255}));  // roof, unlit
  EXPECT_EQ(at(canvas, 100, 45), (Rgba8{255, 255, 255, 255}));
  e.lighting = true;
  canvas = blank();
  draw_shape_records(canvas, 1, e, s.records(e), true, true);
  EXPECT_EQ(at(canvas, 100, 70), (Rgba8{204, 112, 20, 255}));  // roof lightened by 8 %
  // The bottom wall's outward normal points down the screen: light -0.707, so v = 0.55.
  EXPECT_EQ(at(canvas, 100, 105), (Rgba8{110, 55, 0, 255}));
}

TEST(Extrusions, FaceCullingAndWallOrder) {
  Blocks s({{square(-20, -20, 20, 20), data::Value()}}, {200, 100, 0, 255});
  ExtrusionSettings e;
  e.height = 30;
  e.lighting = false;
  auto records = s.records(e);
  // Culling on: the left wall (x 80, from y 50 to 120) is not drawn beside the roof.
  auto culled = blank();
  draw_shape_records(culled, 1, e, records, false, true);
  EXPECT_EQ(at(culled, 100, 105), (Rgba8{150, 75, 0, 255}));
  // Culling off: every wall is drawn, the bottom (facing) wall last, so it
  // covers the side walls where they overlap it.
  e.face_culling = false;
  auto all = blank();
  draw_shape_records(all, 1, e, records, false, true);
  EXPECT_EQ(at(all, 100, 105), (Rgba8{150, 75, 0, 255}));
  EXPECT_EQ(at(all, 100, 40), (Rgba8{255, 255, 255, 255}));
}

TEST(Extrusions, NearerBlocksAreDrawnOverFartherOnes) {
  // The first block stands lower on the screen (y 120..140), nearer the
  // viewer; the second higher (y 80..100). Both rise 40 pixels.
  Blocks s({{square(-10, -40, 10, -20), data::Value()}, {square(-10, 0, 10, 20), data::Value()}}, {0, 0, 200, 255});
  ExtrusionSettings e;
  e.height = 40;
  e.lighting = false;
  auto r = s.records(e);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_FLOAT_EQ(r[0].mean_y, 90.0f);  // the far block is painted first
  EXPECT_FLOAT_EQ(r[1].mean_y, 130.0f);
  e.shadows = true;
  auto canvas = blank();
  draw_shape_records(canvas, 1, e, r, true, true);
  EXPECT_EQ(at(canvas, 100, 85), (Rgba8{0, 0, 200, 255}));  // the near roof over the far block's wall
  EXPECT_EQ(at(canvas, 100, 70), (Rgba8{0, 0, 150, 255}));  // the far wall above it
  EXPECT_EQ(at(canvas, 100, 50), (Rgba8{0, 0, 200, 255}));  // the far roof
  // The near block's shadow, 28 px right and 14 px down: black at 70/255 over
  // white, once from the swept edges and once from the moved outline.
  Rgba8 shade = at(canvas, 130, 148);
  EXPECT_NEAR(shade.r, 134, 1);
  EXPECT_EQ(shade.r, shade.b);
  EXPECT_EQ(at(canvas, 160, 148), (Rgba8{255, 255, 255, 255}));
}

TEST(Extrusions, MapFrameDrawsBlocksStandingOnTheMap) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.graticule.settings = "off";
  data::Dataset d("blocks", data::GeometryKind::Polygon, {{"h", data::FieldType::Double, {}}});
  d.push_feature(data::MultiPolygon{{{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}}}}}, {data::Value(50000.0)});
  m.layers.push_back(map::Layer::new_for_table(m.allocate_id(), std::move(d)));
  map::Symbol s;
  s.fill = {200, 100, 0, 255};
  s.stroke = {0, 0, 0, 0};
  m.layers.back().renderer.v = map::SingleRenderer{s};
  m.layers.back().labels.enabled = false;
  m.layers.back().extrusion = map::Extrusion{R"({"field":"h","lighting":false})"};
  // 2000 m per pixel at the equator: the block is 111 px wide and 25 px high.
  RenderView view{300, 300, 1, 0, 0, 2000, 0, 0, 0};
  auto f = render_map(m, view, false, false, false);
  ASSERT_TRUE(f) << f.error();
  double half = 6378137.0 * 0.017453292519943295 / 2000;  // 55.66 px
  EXPECT_EQ(f->canvas.pixmap().pixel(150, static_cast<uint32_t>(150 + half - 10)), (Rgba8{150, 75, 0, 255}));
  EXPECT_EQ(f->canvas.pixmap().pixel(150, static_cast<uint32_t>(150 - half - 15)), (Rgba8{200, 100, 0, 255}));
  EXPECT_EQ(f->canvas.pixmap().pixel(150, static_cast<uint32_t>(150 - half - 30)), (Rgba8{255, 255, 255, 255}));
}
