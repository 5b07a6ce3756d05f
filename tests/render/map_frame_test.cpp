#include <gtest/gtest.h>

#include <cmath>

#include "map/map.hpp"
#include "render/map/basemap.hpp"
#include "render/map/frame.hpp"
#include "render/map/graticule.hpp"
#include "render/map/world_outline_view.hpp"

namespace map_frame_test {

using namespace tolvane;
using namespace tolvane::render;

constexpr double kMetresPerDegree = 6378137.0 * 0.017453292519943295;

map::Symbol symbol(map::Rgba fill, map::Rgba stroke, float width, float size) {
  map::Symbol s;
  s.fill = fill;
  s.stroke = stroke;
  s.stroke_width = width;
  s.size = size;
  s.marker = map::MarkerShape{};
  return s;
}

data::Dataset table(data::GeometryKind kind, std::vector<std::pair<data::Geometry, std::string>> rows) {
  data::Dataset d("t", kind, {{"name", data::FieldType::Text, {}}});
  for (auto& [g, n] : rows) d.push_feature(g, {data::Value(n)});
  return d;
}

data::MultiPolygon box(double x0, double y0, double x1, double y1) {
  return {{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}}};
}

struct Fixture {
  map::Map m = map::Map::create("m");
  // 200 x 100 px, 0.1 degree of longitude per pixel around (0, 0).
  RenderView view{200, 100, 1, 0, 0, 0.1 * kMetresPerDegree, 0, 0, 0};

  Fixture() { m.basemap = map::Basemap::Blank; }

  map::Layer& add(data::Dataset d, map::Symbol s) {
    uint32_t id = m.allocate_id();
    m.layers.insert(m.layers.begin(), map::Layer::new_for_table(id, std::move(d)));
    m.layers.front().renderer.v = map::SingleRenderer{s};
    m.layers.front().labels.enabled = false;
    return m.layers.front();
  }

  RenderedFrame render() {
    auto f = render_map(m, view, false, false, false);
    EXPECT_TRUE(f) << (f ? "" : f.error());
    return std::move(*f);
  }
};

Rgba8 at(const RenderedFrame& f, uint32_t x, uint32_t y) { return f.canvas.pixmap().pixel(x, y); }

const Rgba8 kWhite{255, 255, 255, 255};
const Rgba8 kRed{255, 0, 0, 255};
const Rgba8 kBlue{0, 0, 255, 255};

TEST(MapFrame, DrawsPointsLinesAndPolygonsWhereTheyLie) {
  Fixture fx;
  fx.add(table(data::GeometryKind::Polygon, {{box(-5, -2, -1, 2), "p"}}), symbol({255, 0, 0, 255}, {0, 0, 0, 0}, 0, 0));
  fx.add(table(data::GeometryKind::Polyline, {{data::MultiLineString{{{{1, -4}, {1, 4}}}}, "l"}}),
         symbol({0, 0, 0, 0}, {0, 0, 255, 255}, 3, 0));
  fx.add(table(data::GeometryKind::Point, {{data::Point{6, 0}, "pt"}}), symbol({0, 160, 0, 255}, {0, 0, 0, 0}, 0, 8));
  auto f = fx.render();
  EXPECT_EQ(f.canvas.width(), 200u);
  EXPECT_EQ(at(f, 70, 50), kRed);          // inside the polygon (lon -3)
  EXPECT_EQ(at(f, 110, 50), kBlue);        // on the line at lon 1
  EXPECT_EQ(at(f, 160, 50), (Rgba8{0, 160, 0, 255}));  // the marker at lon 6
  EXPECT_EQ(at(f, 30, 50), kWhite);
  EXPECT_EQ(at(f, 130, 50), kWhite);
}

TEST(MapFrame, DefinitionQueryAndScaleRangeHideFeatures) {
  Fixture fx;
  auto& l = fx.add(table(data::GeometryKind::Polygon, {{box(-5, -2, -1, 2), "keep"}, {box(1, -2, 5, 2), "drop"}}),
                   symbol({255, 0, 0, 255}, {0, 0, 0, 0}, 0, 0));
  l.definition_query = "name = 'keep'";
  auto f = fx.render();
  EXPECT_EQ(at(f, 70, 50), kRed);
  EXPECT_EQ(at(f, 130, 50), kWhite);

  double scale = fx.view.resolution / 0.00028;  // ground scale 1 at the equator
  fx.m.layers[0].definition_query.reset();
  fx.m.layers[0].min_scale = scale * (1 - 1e-9);  // zoomed out past its limit
  EXPECT_EQ(at(fx.render(), 70, 50), kWhite);
  fx.m.layers[0].min_scale = scale;  // the edge itself is drawn
  EXPECT_EQ(at(fx.render(), 70, 50), kRed);
  fx.m.layers[0].min_scale.reset();
  fx.m.layers[0].max_scale = scale * (1 + 1e-9);
  EXPECT_EQ(at(fx.render(), 70, 50), kWhite);
}

TEST(MapFrame, OpacityBlendAndDrawingOrder) {
  Fixture fx;
  auto& back = fx.add(table(data::GeometryKind::Polygon, {{box(-8, -4, 0, 4), "b"}}), symbol({0, 0, 255, 255}, {}, 0, 0));
  (void)back;
  auto& front = fx.add(table(data::GeometryKind::Polygon, {{box(-4, -4, 4, 4), "f"}}), symbol({255, 0, 0, 255}, {}, 0, 0));
  front.transparency = 50;
  auto f = fx.render();
  Rgba8 mixed = at(f, 80, 50);  // red at half over blue
  EXPECT_NEAR(mixed.r, 128, 1);
  EXPECT_NEAR(mixed.b, 127, 1);
  Rgba8 over_white = at(f, 130, 50);
  EXPECT_NEAR(over_white.g, 128, 1);

  fx.m.layers[0].transparency = 0;
  fx.m.layers[0].blend = 1;  // multiply: red x blue is black
  f = fx.render();
  EXPECT_EQ(at(f, 80, 50), (Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(at(f, 130, 50), kRed);

  fx.m.layers[0].blend = 0;
  fx.m.layers[1].priority = 1;  // a higher priority draws on top wherever it stands
  EXPECT_EQ(at(fx.render(), 80, 50), kBlue);
}

TEST(MapFrame, LandAndGraticuleOfThePaperBasemap) {
  Fixture fx;
  fx.m.basemap = map::Basemap::Paper;
  fx.view.resolution = 1 * kMetresPerDegree;  // one degree per pixel: 30-degree graticule
  auto f = fx.render();
  EXPECT_EQ(at(f, 50, 60), (Rgba8{246, 245, 241, 255}));  // Brazil, 50 W 10 S
  EXPECT_EQ(at(f, 60, 45), (Rgba8{221, 228, 234, 255}));   // the Atlantic, 40 W 5 N
  // The 30 W meridian at x = 70 tints the sea towards the graticule colour.
  EXPECT_LT(std::min(at(f, 69, 80).r, at(f, 70, 80).r), 221);
  EXPECT_EQ(at(f, 60, 80), (Rgba8{221, 228, 234, 255}));

  fx.m.body = "moon";
  f = fx.render();
  EXPECT_EQ(at(f, 50, 60), (Rgba8{244, 244, 244, 255}));
  EXPECT_EQ(at(f, 60, 45), (Rgba8{244, 244, 244, 255}));

  fx.m.body = "earth";
  fx.m.basemap = map::Basemap::Blank;  // no land, no graticule
  f = fx.render();
  EXPECT_EQ(at(f, 50, 60), kWhite);
  EXPECT_EQ(at(f, 70, 80), kWhite);
}

TEST(MapFrame, GraticuleSpacingByResolution) {
  EXPECT_EQ(graticule_spacing(8001), 30);
  EXPECT_EQ(graticule_spacing(8000), 15);
  EXPECT_EQ(graticule_spacing(2000), 5);
  EXPECT_EQ(graticule_spacing(400), 1);
  auto lines = graticule_lines(9000, false);
  EXPECT_EQ(lines.size(), 13u + 5u);
  EXPECT_EQ(lines[0].front().y, -85);
  EXPECT_EQ(lines.back().front().y, 60);
}

TEST(MapFrame, PolygonAcrossTheAntimeridianDrawsOnBothEdges) {
  Fixture fx;
  fx.view = {360, 100, 1, 0, 0, kMetresPerDegree, 0, 0, 0};  // one degree per pixel, the whole world
  fx.add(table(data::GeometryKind::Polygon, {{box(170, -20, 190, 20), "wrap"}}), symbol({255, 0, 0, 255}, {}, 0, 0));
  auto f = fx.render();
  EXPECT_EQ(at(f, 355, 50), kRed);  // lon 175
  EXPECT_EQ(at(f, 5, 50), kRed);    // lon -175
  EXPECT_EQ(at(f, 180, 50), kWhite);
  EXPECT_EQ(at(f, 100, 50), kWhite);
}

TEST(MapFrame, LabelsArePlacedWithoutCollisions) {
  Fixture fx;
  auto& l = fx.add(table(data::GeometryKind::Point, {{data::Point{0, 0}, "Alpha"}, {data::Point{0.3, 0}, "Beta"},
                                                     {data::Point{-7, 0}, "Gamma"}}),
                   symbol({0, 0, 0, 255}, {}, 0, 4));
  l.labels.enabled = true;
  l.labels.base.field = "name";
  auto f = fx.render();
  std::vector<std::string> texts;
  for (const auto& it : f.labels.placed) texts.push_back(it.text);
  EXPECT_EQ(texts.size(), 2u);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Gamma"), texts.end());
  EXPECT_EQ(f.labels.placements.size(), 2u);
}

TEST(MapFrame, RotatedViewTurnsTheMap) {
  Fixture fx;
  fx.view = {80, 60, 1, 0, 0, 0.1 * kMetresPerDegree, 90, 0, 0};
  fx.add(table(data::GeometryKind::Polygon, {{box(1, -1, 2.5, 1), "east"}}), symbol({255, 0, 0, 255}, {}, 0, 0));
  auto f = fx.render();
  EXPECT_EQ(f.canvas.width(), 80u);
  EXPECT_EQ(f.canvas.height(), 60u);
  EXPECT_EQ(at(f, 40, 12), kRed);  // east is at the top
  EXPECT_EQ(at(f, 40, 48), kWhite);
  EXPECT_EQ(at(f, 60, 30), kWhite);
}

TEST(MapFrame, ViewNormalisation) {
  struct Case {
    double bearing, pitch, want_bearing, want_pitch;
  };
  const Case cases[] = {{540, 90, 180, 85}, {-190, 5e-7, 170, 0}, {NAN, -3, 0, 0}, {30, INFINITY, 30, 0}};
  for (const Case& c : cases) {
    RenderView v{10, 10, 1, 0, 0, 1, c.bearing, c.pitch, 0};
    RenderView n = normalise_view(v);
    EXPECT_DOUBLE_EQ(n.bearing, c.want_bearing);
    EXPECT_DOUBLE_EQ(n.pitch, c.want_pitch);
  }
}

TEST(MapFrame, UnbuiltFrameKindsFailWithPlainTexts) {
  struct Case {
    std::function<void(Fixture&)> set;
    bool vector_mode;
    std::string want;
  };
  const Case cases[] = {
      {[](Fixture&) {}, true, "vector output comes as a scene for a GPU renderer"},
      {[](Fixture& f) {
         f.add(table(data::GeometryKind::Polygon, {{box(0, 0, 1, 1), "x"}}), symbol({}, {}, 0, 0)).extrusion.emplace();
       },
       false, "cannot render layer 't': extrusion settings are not readable"},
  };
  for (const Case& c : cases) {
    Fixture fx;
    c.set(fx);
    auto f = render_map(fx.m, fx.view, false, c.vector_mode, false);
    ASSERT_FALSE(f) << c.want;
    EXPECT_EQ(f.error(), c.want);
  }
}

TEST(MapFrame, ViewBoxesInLonLat) {
  map::Map m = map::Map::create("m");
  RenderView v{200, 100, 1, 0, 0, 0.1 * kMetresPerDegree, 0, 0, 0};
  geom::Extent b = view_lon_lat_bounds(m, v);
  EXPECT_NEAR(b.min_x, -10, 1e-9);
  EXPECT_NEAR(b.max_x, 10, 1e-9);
  v.center_y = 20037508;  // the top edge of the world is in view
  b = view_lon_lat_bounds(m, v);
  EXPECT_EQ(b.min_x, -180);
  EXPECT_EQ(b.max_y, 90);
}

TEST(MapFrame, OutlineRingsJumpingTheAntimeridianBecomeContinuous) {
  data::Ring crossing{{178, 60}, {-178, 60}, {-178, 65}, {178, 65}, {178, 60}};
  data::Ring want{{178, 60}, {182, 60}, {182, 65}, {178, 65}, {178, 60}};
  EXPECT_EQ(continuous_ring(crossing), want);
  data::Ring polar{{-180, -85}, {0, -70}, {180, -85}, {-180, -85}};  // round the pole: kept
  EXPECT_EQ(continuous_ring(polar), polar);
}

TEST(MapFrame, MaskLayerClipsToItsPolygons) {
  Fixture fx;
  auto& mask = fx.add(table(data::GeometryKind::Polygon, {{box(-5, -3, 0, 3), "m"}}), symbol({0, 0, 0, 0}, {}, 0, 0));
  mask.name = "Clip";
  mask.visible = false;
  auto& l = fx.add(table(data::GeometryKind::Polygon, {{box(-8, -4, 8, 4), "big"}}), symbol({255, 0, 0, 255}, {}, 0, 0));
  l.mask = "CLIP";  // names match ignoring ASCII case
  auto f = fx.render();
  EXPECT_EQ(at(f, 75, 50), kRed);     // inside the mask polygon
  EXPECT_EQ(at(f, 130, 50), kWhite);  // the layer is there, the mask is not
  fx.m.layers[0].mask = "no such layer";
  EXPECT_EQ(at(fx.render(), 130, 50), kRed);
}

TEST(MapFrame, AggregatedPointsArePaintedAsBins) {
  Fixture fx;
  auto& l = fx.add(table(data::GeometryKind::Point, {{data::Point{0, 0}, "a"}, {data::Point{0.05, 0.05}, "b"}}),
                   symbol({0, 0, 0, 255}, {0, 0, 0, 255}, 0, 4));
  l.aggregation = map::Aggregation{R"({"hexagons":false,"size":10})"};
  auto f = fx.render();
  EXPECT_EQ(at(f, 105, 45).a, 255);
  EXPECT_NE(at(f, 105, 45), kWhite);  // the square cell from (100, 40) to (110, 50)
  EXPECT_EQ(at(f, 115, 45), kWhite);
  fx.m.layers[0].aggregation = map::Aggregation{"{}"};
  auto bad = render_map(fx.m, fx.view, false, false, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "cannot render layer 't': point aggregation: \"hexagons\" must be true or false");
}

}  // namespace map_frame_test
