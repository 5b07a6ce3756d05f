// Line-label samples lifted by terrain or above a globe, and canvas points
// carried between views.
#include <gtest/gtest.h>

#include <cmath>

#include "render/map/glyph_quads.hpp"
#include "render/map/line_label_samples.hpp"

namespace map_line_label_samples_test {

using namespace tolvane;
using namespace tolvane::render;
using tolvane::render::GroundProjection;  // not the extrusion walls one

LabelLine line(std::vector<PointF> pts) { return *LabelLine::make(pts, false); }

TEST(LineLabelSamples, TerrainLiftSpreadsSamplesFromTheCentre) {
  // 800 x 600 looking straight down at the equator, 1 m a pixel: f = 900 px.
  const SampleView flat{800, 600, 0, 0, 1, 0, 0};
  const LabelLine l = line({{500, 300}, {700, 300}});
  const std::vector<float> d{0, 100};
  TerrainHeights none{[](double, double) { return std::nullopt; }, 1};
  for (const PointF& o : line_labels::terrain_sample_offsets(d, l, {}, flat, none)) {
    EXPECT_NEAR(o.x, 0, 1e-3);
    EXPECT_NEAR(o.y, 0, 1e-3);
  }
  // 90 m of ground: 90 px nearer the camera, so points spread by 900 / 810.
  TerrainHeights hills{[](double, double) { return 90.0; }, 1};
  auto got = line_labels::terrain_sample_offsets(d, l, {}, flat, hills);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[0].x, 100 * (900.0 / 810 - 1), 1e-3);
  EXPECT_NEAR(got[1].x, 200 * (900.0 / 810 - 1), 1e-3);
  EXPECT_NEAR(got[1].y, 0, 1e-3);

  // A chain: an offsets layer shorter than the samples moves only the first;
  // a mapping that gives none leaves its sample at (0, 0).
  const std::vector<OffsetLayer> shifted{{std::vector<PointF>{{100, 0}}}};
  got = line_labels::terrain_sample_offsets(d, l, shifted, flat, hills);
  EXPECT_NEAR(got[0].x, 200 * (900.0 / 810 - 1), 1e-3);
  EXPECT_NEAR(got[1].x, 200 * (900.0 / 810 - 1), 1e-3);
  auto drop_right = std::make_shared<const PointMapping>([](PointF p) -> std::optional<PointF> {
    if (p.x >= 600) return std::nullopt;
    return p;
  });
  got = line_labels::terrain_sample_offsets(d, l, std::vector<OffsetLayer>{{drop_right}}, flat, hills);
  EXPECT_NE(got[0].x, 0);
  EXPECT_EQ(got[1].x, 0);
  EXPECT_EQ(got[1].y, 0);
}

TEST(LineLabelSamples, TiltedViewsAndGlobeHeights) {
  const SampleView tilted{800, 600, 0, 0, 1, 0, 60};
  // One sample above the horizon (far up the canvas), one on the near ground.
  const LabelLine l = line({{400, -800}, {400, 500}});
  const std::vector<float> d{0, 1200};
  TerrainHeights hills{[](double, double) { return 50.0; }, 1};
  auto got = line_labels::terrain_sample_offsets(d, l, {}, tilted, hills);
  EXPECT_EQ(got[0].x, 0);
  EXPECT_EQ(got[0].y, 0);
  EXPECT_LT(got[1].y, 0);  // raised ground seen from the south moves up the canvas

  // A globe label: a negative height gets no lift; on Mars a height lifts more.
  const SampleView flat{800, 600, 0, 0, 1000, 0, 0};
  const LabelLine along = line({{500, 300}, {600, 300}});
  const std::vector<float> one{0};
  auto sunk = line_labels::globe_sample_offsets(one, along, {}, flat, -5000, nullptr, "earth");
  EXPECT_NEAR(sunk[0].x, 0, 1e-3);
  auto earth = line_labels::globe_sample_offsets(one, along, {}, flat, 90000, nullptr, "earth");
  auto mars = line_labels::globe_sample_offsets(one, along, {}, flat, 90000, nullptr, "mars");
  EXPECT_NEAR(earth[0].x, 100 * (900.0 / 810 - 1), 1e-3);
  EXPECT_GT(mars[0].x, earth[0].x);
}

TEST(LineLabelSamples, PointsCarriedBetweenViews) {
  const SampleView flat{800, 600, 1000, 2000, 2, 0, 0};
  const SampleView tilted{800, 600, 1000, 2000, 2, 30, 55};
  // The same view: the same point.
  auto same = remap_point_between_views({flat, flat, 0}, {123, 456});
  ASSERT_TRUE(same);
  EXPECT_NEAR(same->x, 123, 1e-3);
  EXPECT_NEAR(same->y, 456, 1e-3);
  // Into the tilted view and back gives the point again.
  auto there = remap_point_between_views({flat, tilted, far_limit_y(tilted)}, {450, 380});
  ASSERT_TRUE(there);
  auto back = remap_point_between_views({tilted, flat, 0}, *there);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->x, 450, 1e-2);
  EXPECT_NEAR(back->y, 380, 1e-2);
  // Ground far away (deeper than f / 0.3 in the tilted view) is dropped; the
  // clamped form still gives a point.
  EXPECT_FALSE(remap_point_between_views({flat, tilted, far_limit_y(tilted)}, {400, -20000}));
  const PointF c = remap_point_between_views_clamped(flat, tilted, {400, -20000});
  EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y));
  // A point above the far-limit line is dropped.
  // At 80 degrees the far limit shows on the canvas; at 55 it lies above it.
  const SampleView steep{800, 600, 1000, 2000, 2, 0, 80};
  const double f = 900, t = 80 * M_PI / 180, gf = -15 * f / std::sin(t);
  EXPECT_NEAR(far_limit_y(steep), 300 + std::cos(t) * gf * f / (f - std::sin(t) * gf), 1e-3);
  EXPECT_GT(far_limit_y(steep), 100);
  EXPECT_EQ(far_limit_y(tilted), 0);
  EXPECT_EQ(far_limit_y(flat), 0);
  EXPECT_FALSE(remap_point_between_views({flat, flat, 500}, {400, 300}));
}

TEST(LineLabelSamples, LinePositionsProjectedIntoTheTerrainView) {
  const LabelLine l = line({{100, 200}, {300, 200}});
  const float positions[] = {0, 50, 150};
  // A chain: per-position offsets, then a mapping that moves points up by 10.
  auto up = std::make_shared<const PointMapping>([](PointF p) { return std::optional<PointF>(PointF{p.x, p.y - 10}); });
  std::vector<OffsetLayer> chain{OffsetLayer{std::vector<PointF>{{1, 1}, {2, 2}, {3, 3}}}, OffsetLayer{up}};
  // The terrain view halves distances from (200, 200) and has no place left of x = 102.
  GroundProjection project = [](PointF p) -> std::optional<PointF> {
    if (p.x < 102) return std::nullopt;
    return PointF{200 + (p.x - 200) / 2, 200 + (p.y - 200) / 2};
  };
  std::vector<std::vector<PointF>> out(1);
  line_positions_in_view(positions, l, chain, project, out);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[1].size(), 3u);
  EXPECT_TRUE(std::isnan(out[1][0].x)) << "(101, 191) has no place in the terrain view";
  EXPECT_FLOAT_EQ(out[1][1].x, 200 + (152 - 200) / 2.0f);
  EXPECT_FLOAT_EQ(out[1][1].y, 200 + (192 - 200) / 2.0f);
  EXPECT_FLOAT_EQ(out[1][2].x, 200 + (253 - 200) / 2.0f);
  EXPECT_FLOAT_EQ(out[1][2].y, 200 + (193 - 200) / 2.0f);
}

TEST(LineLabelSamples, GlyphQuadsFromTheMesh) {
  GlyphQuadMesh mesh;
  mesh.base = 10;
  mesh.scale = 2;
  mesh.size = 12;
  mesh.factor = 1.5f;
  mesh.image = 7;
  mesh.colour = {1, 0.5f, 0, 1};
  auto i = push_glyph_quad(mesh, GlyphBox{8, 10, 1, 2, 0.5f});
  ASSERT_TRUE(i);
  EXPECT_EQ(*i, 10u);
  const GlyphQuad& q = mesh.quads[0];
  EXPECT_FLOAT_EQ(q.x, (8 * 0.5f + 1 - 4) * 2);
  EXPECT_FLOAT_EQ(q.y, -(0.5f * 10 + 2 - 5) * 2);
  EXPECT_FLOAT_EQ(q.width, 8);
  EXPECT_FLOAT_EQ(q.height, -10);
  EXPECT_FLOAT_EQ(q.size, 18);
  EXPECT_EQ(q.image, 7u);
  EXPECT_EQ(*push_glyph_quad(mesh, GlyphBox{}), 11u);
  mesh.base = 4294967294u - 2;  // two quads already: the next index would be 4294967294
  EXPECT_TRUE(push_glyph_quad(mesh, GlyphBox{}));
  EXPECT_EQ(push_glyph_quad(mesh, GlyphBox{}).error(), QuadError::Overflow);
  EXPECT_EQ(mesh.quads.size(), 3u);
}

}  // namespace map_line_label_samples_test
