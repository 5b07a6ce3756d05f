#include <gtest/gtest.h>

#include "map/map.hpp"
#include "map/source/layer_source.hpp"
#include "render/map/frame.hpp"

namespace map_layer_drawing_test {

using namespace tolvane;
using namespace tolvane::render;

constexpr double kMetresPerDegree = 6378137.0 * 0.017453292519943295;

const Rgba8 kWhite{255, 255, 255, 255};
const Rgba8 kRed{255, 0, 0, 255};
const Rgba8 kBlue{0, 0, 255, 255};

map::Symbol symbol(map::Rgba fill, map::Rgba stroke, float width, float size,
                   map::MarkerShape::Kind shape = map::MarkerShape::Kind::Circle) {
  map::Symbol s;
  s.fill = fill;
  s.stroke = stroke;
  s.stroke_width = width;
  s.size = size;
  s.marker.kind = shape;
  return s;
}

data::MultiPolygon box(double x0, double y0, double x1, double y1) {
  return {{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}}};
}

// Fields: v (number), t (text).
data::Dataset table(data::GeometryKind kind, std::vector<std::tuple<data::Geometry, double, std::string>> rows) {
  data::Dataset d("t", kind, {{"v", data::FieldType::Double, {}}, {"t", data::FieldType::Text, {}}});
  for (auto& [g, v, t] : rows) d.push_feature(g, {data::Value(v), data::Value(t)});
  return d;
}

struct Fixture {
  map::Map m = map::Map::create("m");
  // 200 x 100 px, 0.1 degree of longitude per pixel around (0, 0): lon L is at x = 100 + 10 L.
  RenderView view{200, 100, 1, 0, 0, 0.1 * kMetresPerDegree, 0, 0, 0};

  Fixture() {
    m.basemap = map::Basemap::Blank;
    m.graticule.settings = "off";
  }

  map::Layer& add(data::Dataset d, map::Symbol s) {
    m.layers.insert(m.layers.begin(), map::Layer::new_for_table(m.allocate_id(), std::move(d)));
    map::Layer& l = m.layers.front();
    l.renderer = map::Renderer{map::SingleRenderer{s}};
    l.labels.enabled = false;
    return l;
  }

  RenderedFrame render() {
    auto f = render_map(m, view, false, false, false);
    EXPECT_TRUE(f) << (f ? "" : f.error());
    return std::move(*f);
  }
};

Rgba8 at(const RenderedFrame& f, uint32_t x, uint32_t y) { return f.canvas.pixmap().pixel(x, y); }

// A source read in place holding one polygon over the middle of the view.
class OnePolygonSource : public map::StreamedSource {
 public:
  map::SourceHeader header() const override {
    map::SourceHeader h;
    h.name = "src";
    h.extent = {-5, -3, 5, 3};
    h.geometry_type = data::GeometryKind::Polygon;
    return h;
  }
  map::SourceResult read_view(const map::ViewQuery&) const override {
    map::ViewFeatures v;
    v.features.push_back({1, box(-5, -3, 5, 3), {}});
    v.total = 1;
    v.complete = true;
    return v;
  }
};

TEST(MapLayerDrawing, PerFeatureSizesAndColours) {
  Fixture fx;
  auto& l = fx.add(table(data::GeometryKind::Point, {{data::Point{-5, 0}, 4, "255,0,0"}, {data::Point{5, 0}, 20, "0,0,255"}}),
                   symbol({0, 160, 0, 255}, {0, 0, 0, 0}, 0, 8));
  l.symbol_by.size = "v";
  l.symbol_by.fill = "t";
  auto f = fx.render();
  EXPECT_EQ(at(f, 50, 50), kRed);
  EXPECT_EQ(at(f, 54, 50), kWhite);   // size 4: 2 pixels of radius
  EXPECT_EQ(at(f, 150, 50), kBlue);
  EXPECT_EQ(at(f, 158, 50), kBlue);   // size 20: 10 pixels of radius
  EXPECT_EQ(at(f, 162, 50), kWhite);
}

TEST(MapLayerDrawing, MarkersTurnByFieldAndByExpression) {
  // A square of half side 9 turned by 45 degrees reaches 12.7 pixels along the axes.
  for (int by_expression = 0; by_expression < 2; ++by_expression) {
    Fixture fx;
    auto& l = fx.add(table(data::GeometryKind::Point, {{data::Point{0, 0}, 45, "x"}}),
                     symbol({255, 0, 0, 255}, {0, 0, 0, 0}, 0, 20, map::MarkerShape::Kind::Square));
    if (by_expression)
      l.symbol_by.angle = "v";
    else
      l.marker_rotation = map::MarkerRotation{"v", false};
    auto f = fx.render();
    EXPECT_EQ(at(f, 110, 50), kRed) << by_expression;      // beyond the upright square's side
    EXPECT_EQ(at(f, 108, 58), kWhite) << by_expression;    // inside the upright square's corner
    EXPECT_EQ(at(f, 100, 50), kRed) << by_expression;
  }
}

TEST(MapLayerDrawing, FillPatternsAndGradients) {
  Fixture fx;
  auto& l = fx.add(table(data::GeometryKind::Polygon, {{box(-8, -4, 8, 4), 0, ""}}), symbol({255, 0, 0, 255}, {0, 0, 0, 0}, 0, 0));
  l.fill_layers = {{map::Rgba{0, 0, 255, 255}, {map::HatchFill{0, 4, 2, 0}}}};
  auto f = fx.render();
  int blue = 0, clear = 0;
  for (uint32_t y = 20; y < 80; ++y) {
    blue += at(f, 100, y) == kBlue;
    clear += at(f, 100, y) == kWhite;
  }
  EXPECT_GT(blue, 20);
  EXPECT_GT(clear, 20);
  EXPECT_EQ(at(f, 10, 50), kWhite);  // outside the polygon

  // A gradient runs from the fill colour at the top of the polygon to white at its bottom.
  fx.m.layers[0].fill_layers = {{std::nullopt, {map::GradientFill{}}}};
  auto shaded = render_map(fx.m, fx.view, false, false, false);
  ASSERT_TRUE(shaded);
  Rgba8 top = at(*shaded, 100, 12), bottom = at(*shaded, 100, 88);
  EXPECT_GT(top.r, 250);
  EXPECT_LT(top.g, 30);
  EXPECT_GT(bottom.g, 235);
}

TEST(MapLayerDrawing, MarksAlongLinesInsteadOfTheLine) {
  Fixture fx;
  auto& l = fx.add(table(data::GeometryKind::Polyline, {{data::MultiLineString{{{{-10, 0}, {10, 0}}}}, 0, ""}}),
                   symbol({0, 0, 0, 0}, {0, 0, 0, 255}, 1, 0));
  map::LineStroke marks;
  marks.color = map::Rgba{255, 0, 0, 255};
  marks.markers = map::LineMarkers{};
  marks.markers->size = 6;
  marks.markers->interval = 20;
  l.line_strokes = {marks};
  auto f = fx.render();
  for (uint32_t x : {0u, 20u, 40u, 100u, 180u}) EXPECT_EQ(at(f, x, 50), kRed) << x;
  for (uint32_t x : {10u, 30u, 110u}) EXPECT_EQ(at(f, x, 50), kWhite) << x;
}

TEST(MapLayerDrawing, StrokeLevelsDrawEveryCasingFirst) {
  Fixture fx;
  // Two crossing roads: a wide black casing under a narrow red centre line.
  auto& l = fx.add(table(data::GeometryKind::Polyline, {{data::MultiLineString{{{{-10, 0}, {10, 0}}}}, 0, ""},
                                                        {data::MultiLineString{{{{0, -5}, {0, 5}}}}, 0, ""}}),
                   symbol({0, 0, 0, 0}, {0, 0, 0, 255}, 1, 0));
  map::LineStroke casing, centre;
  casing.color = map::Rgba{0, 0, 0, 255};
  casing.width = 8;
  centre.color = map::Rgba{255, 0, 0, 255};
  centre.width = 2;
  l.line_strokes = {casing, centre};
  auto without = fx.render();
  EXPECT_EQ(at(without, 97, 50), (Rgba8{0, 0, 0, 255}));  // the second road's casing covers the first centre line
  fx.m.layers[0].stroke_levels = true;
  auto with = fx.render();
  EXPECT_EQ(at(with, 97, 50), kRed);
  EXPECT_EQ(at(with, 100, 45), kRed);
}

TEST(MapLayerDrawing, SwipeShowsTheLayerOnTheLeftOnly) {
  Fixture fx;
  auto& l = fx.add(table(data::GeometryKind::Polygon, {{box(-9, -4, 9, 4), 0, ""}}), symbol({255, 0, 0, 255}, {0, 0, 0, 0}, 0, 0));
  fx.m.swipe.layer = l.id;
  fx.m.swipe.position = 0.5;
  auto f = fx.render();
  EXPECT_EQ(at(f, 60, 50), kRed);
  EXPECT_EQ(at(f, 99, 50), kRed);
  EXPECT_EQ(at(f, 100, 50), kWhite);
  EXPECT_EQ(at(f, 140, 50), kWhite);
  fx.m.swipe.layer.reset();
  EXPECT_EQ(at(fx.render(), 140, 50), kRed);
}

TEST(MapLayerDrawing, FeatureMasksAndDistanceClipping) {
  Fixture fx;
  auto& l = fx.add(table(data::GeometryKind::Polygon, {{box(-9, -4, -1, 4), 1, "near"}, {box(1, -4, 9, 4), 2, "far"}}),
                   symbol({255, 0, 0, 255}, {0, 0, 0, 0}, 0, 0));
  // A display filter that holds at this scale hides the second polygon.
  l.display_filters = {map::DisplayFilter{"f", std::nullopt, std::nullopt, "v = 1"}};
  auto f = fx.render();
  EXPECT_EQ(at(f, 50, 50), kRed);
  EXPECT_EQ(at(f, 150, 50), kWhite);
  fx.m.layers[0].display_filters.clear();

  // Clipping at 300 km from the view centre keeps what starts within it.
  fx.view.center_x = -5 * kMetresPerDegree;  // lon -5: the first box holds the centre, the second starts 667 km away
  fx.m.view.clip_distance = 300000;
  auto c = fx.render();
  EXPECT_EQ(at(c, 100, 50), kRed);
  EXPECT_EQ(at(c, 160, 50), kWhite);
  fx.m.view.clip_distance.reset();
  EXPECT_EQ(at(fx.render(), 160, 50), kRed);
}

TEST(MapLayerDrawing, LayersReadInPlaceGetTheViewsFeatures) {
  Fixture fx;
  map::SourceLayer src;
  src.source = std::make_shared<OnePolygonSource>();
  fx.m.layers.push_back(map::Layer::from_source(fx.m.allocate_id(), src));
  fx.m.layers.back().renderer = map::Renderer{map::SingleRenderer{symbol({255, 0, 0, 255}, {0, 0, 0, 0}, 0, 0)}};
  fx.m.layers.back().labels.enabled = false;
  auto f = render_map(fx.m, fx.view, true, false, false);
  ASSERT_TRUE(f) << f.error();
  EXPECT_FALSE(f->layers_missing_data);
  EXPECT_EQ(at(*f, 100, 50), kRed);
  EXPECT_EQ(at(*f, 20, 50), kWhite);
}

TEST(MapLayerDrawing, SubPixelPolygonsLeaveADotInTheirFillColour) {
  Fixture fx;
  // Half a pixel square: drawn as a dot, in the colour its fill stack stands for.
  auto& l = fx.add(table(data::GeometryKind::Polygon, {{box(0, 0, 0.05, 0.05), 0, ""}}), symbol({255, 0, 0, 255}, {0, 0, 0, 0}, 0, 0));
  auto plain = fx.render();
  Rgba8 p = at(plain, 100, 49);
  EXPECT_GT(p.r, 200);
  EXPECT_LT(p.g, 220);  // partly covered
  l.fill_layers = {{map::Rgba{0, 0, 255, 255}, {map::SolidFill{}}}};
  Rgba8 q = at(fx.render(), 100, 49);
  EXPECT_GT(q.b, 200);
  EXPECT_LT(q.r, 220);
  EXPECT_EQ(q.g, p.g);
}

}  // namespace map_layer_drawing_test
