// A plain layer with many vertices is drawn from a detail piece. When the
// piece is only measured, the drawing thins the features block by block; the
// pixels must be those of drawing the kept piece, stroke levels included.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "map/map.hpp"
#include "render/map/frame.hpp"
#include "render/random_walk_map.hpp"

namespace tolvane::render::measured_piece_drawing_test {

constexpr double kDegree = 6378137.0 * 0.017453292519943295;

// 24,000 random-walk lines (some across the antimeridian) over 300 polygons
// with holes: both layers are past 200,000 vertices, so both get pieces.
map::Map coastline_map(bool stroke_levels) {
  map::Map m = test_maps::random_walk_map({.seed = 23, .lines = 24000, .step = 0.05, .ring_points = 800, .antimeridian_every = 40});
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
