// A plain layer with many vertices is drawn from a detail piece. When the
// piece is only measured, the drawing thins the features block by block; the
// pixels must be those of drawing the kept piece, stroke levels included.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "map/map.hpp"
#include "render/map/frame.hpp"

namespace tolvane::render::measured_piece_drawing_test {

constexpr double kDegree = 6378137.0 * 0.017453292519943295;

// 24,000 random-walk lines (some across the antimeridian) over 300 polygons
// with holes: both layers are past 200,000 vertices, so both get pieces.
map::Map coastline_map(bool stroke_levels) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.graticule.settings = "off";
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> lon(-178, 178), lat(-80, 80), step(-0.05, 0.05);
  data::Dataset lines("lines", data::GeometryKind::Polyline, {{"id", data::FieldType::Integer, {}}});
  for (int i = 0; i < 24000; ++i) {
    data::Line l;
    double x = i % 40 == 0 ? 179.5 : lon(rng), y = lat(rng);
    for (int k = 0; k < 6 + i % 12; ++k) l.push_back({x += i % 40 == 0 ? 0.2 : step(rng), y += step(rng)});
    lines.push_feature(data::MultiLineString{{l}}, {data::Value(int64_t(i))});
  }
  data::Dataset polygons("polygons", data::GeometryKind::Polygon, {{"id", data::FieldType::Integer, {}}});
  for (int i = 0; i < 300; ++i) {
    const double cx = lon(rng), cy = lat(rng) * 0.9, r = 2 + i % 5;
    data::Line outer, hole;
    for (int k = 0; k <= 800; ++k) {
      const double a = 2 * M_PI * (k % 800) / 800;
      const double rr = r * (0.8 + 0.2 * std::sin(7 * a));
      outer.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
      hole.push_back({cx + 0.3 * r * std::cos(-a), cy + 0.3 * r * std::sin(-a)});
    }
    polygons.push_feature(data::MultiPolygon{{{outer, hole}}}, {data::Value(int64_t(i))});
  }
  auto add = [&](data::Dataset d, map::Rgba fill, map::Rgba stroke, float width) {
    m.layers.insert(m.layers.begin(), map::Layer::new_for_table(m.allocate_id(), std::move(d)));
    map::Symbol s;
    s.fill = fill;
    s.stroke = stroke;
    s.stroke_width = width;
    m.layers.front().renderer = map::Renderer{map::SingleRenderer{s}};
    m.layers.front().labels.enabled = false;
  };
  add(std::move(polygons), {143, 179, 217, 200}, {51, 72, 94, 255}, 0.5f);
  add(std::move(lines), {0, 0, 0, 0}, {200, 40, 40, 160}, 0.7f);
  if (stroke_levels) {
    auto& l = m.layers.front();
    l.stroke_levels = true;
    map::LineStroke under, over;
    under.color = map::Rgba{20, 20, 20, 255};
    under.width = 2.0f;
    over.color = map::Rgba{250, 220, 60, 255};
    over.width = 0.8f;
    over.level = 1;
    l.line_strokes = {under, over};
  }
  return m;
}

const RenderView kView{1000, 560, 1, 0, 0, 0.36 * kDegree, 0, 0, 0};

std::vector<uint8_t> pixels(map::Map& m) {
  auto f = render_map(m, kView, false, false, false);
  EXPECT_TRUE(f) << (f ? "" : f.error());
  if (!f) return {};
  auto px = f->canvas.pixmap().data();
  return {px.begin(), px.end()};
}

TEST(MeasuredPieceDrawing, ThinningWhileDrawingGivesTheKeptPiecesPixels) {
  for (bool levels : {false, true}) {
    SCOPED_TRACE(levels ? "stroke levels" : "plain strokes");
    map::Map m = coastline_map(levels);
    const std::vector<uint8_t> measured = pixels(m);
    ASSERT_FALSE(measured.empty());
    for (auto& l : m.layers) {
      ASSERT_TRUE(l.cache.current_piece) << l.name;
      EXPECT_TRUE(l.cache.current_piece->measured) << l.name;
      EXPECT_TRUE(l.cache.current_piece->geometries.empty()) << l.name;
      // The same piece, kept: the next frame draws from the copy.
      ASSERT_TRUE(l.source_detail_piece(nullptr, kView.resolution, false, true)) << l.name;
    }
    const std::vector<uint8_t> kept = pixels(m);
    for (auto& l : m.layers) {
      ASSERT_TRUE(l.cache.current_piece) << l.name;
      EXPECT_FALSE(l.cache.current_piece->measured) << l.name;
    }
    EXPECT_TRUE(kept == measured);
    EXPECT_TRUE(pixels(m) == measured);
  }
}

}  // namespace tolvane::render::measured_piece_drawing_test
