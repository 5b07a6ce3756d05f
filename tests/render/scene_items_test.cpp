// Scene items of a frame for a GPU renderer: point instances, meshes of the
// world outline and graticule, selection highlights and whole vector layers.
#include <gtest/gtest.h>

#include <cmath>

#include "map/layer.hpp"
#include "render/scene/items.hpp"

namespace scene_items_test {

using namespace tolvane;
using namespace tolvane::render;

map::Symbol symbol(map::Rgba fill, map::Rgba stroke, float width, float size) {
  map::Symbol s;
  s.fill = fill;
  s.stroke = stroke;
  s.stroke_width = width;
  s.size = size;
  return s;
}

data::Ring box(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

map::Layer layer_of(data::GeometryKind kind, std::vector<data::Geometry> geoms) {
  data::Dataset d("Häfen", kind, {{"name", data::FieldType::Text, {}}});
  for (auto& g : geoms) d.push_feature(std::move(g), {data::Value("Kiel")});
  return map::Layer::new_for_table(1, std::move(d));
}

TEST(SceneItems, PointInstancesHaloOutlineFill) {
  auto st = symbol({255, 0, 0, 128}, {0, 0, 0, 255}, 2, 8);
  st.marker.kind = map::MarkerShape::Kind::Diamond;
  const auto got = point_instances({105, 52}, {100, 50}, st, 2, map::Rgba{0, 229, 255, 255});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FLOAT_EQ(got[0].size, 1.75f * 2 + 8);  // halo around the half size 8
  EXPECT_FLOAT_EQ(got[1].size, 8 + 2);          // outline: half size + half its 4 px width
  EXPECT_FLOAT_EQ(got[2].size, 6);              // fill inside the outline
  EXPECT_FLOAT_EQ(got[2].r, 128 / 255.0f);      // premultiplied: 1 × 128/255
  EXPECT_FLOAT_EQ(got[2].a, 128 / 255.0f);
  EXPECT_EQ(got[2].shape, 3);
  EXPECT_FLOAT_EQ(got[2].x, 5);
  EXPECT_FLOAT_EQ(got[2].y, 2);
  EXPECT_EQ(point_instances({0, 0}, {0, 0}, symbol({1, 2, 3, 255}, {0, 0, 0, 0}, 2, 0), 1, std::nullopt).size(), 1u);
}

TEST(SceneItems, WorldOutlineAndGraticuleMeshes) {
  std::vector<SceneItem> scene;
  const std::vector<data::Polygon> land{{box(-1e6, -1e6, 1e6, 1e6)}};
  // Opaque land, a coast of half alpha: fill and outline in one mesh.
  EXPECT_EQ(mesh_polygons(scene, land, {-1e6, -1e6, 1e6, 1e6}, 0xFF00FF00u, 0x80000000u, 1, 1000), kMeshDone);
  ASSERT_EQ(scene.size(), 1u);
  const auto& m = std::get<MeshItem>(scene[0]);
  EXPECT_EQ(m.cx, 0);
  EXPECT_GT(m.indices.size(), 6u);
  EXPECT_EQ(m.vertices[0].g, 1.0f);  // 0xFF00FF00: red 0, green 255
  for (uint32_t i : m.indices) EXPECT_LT(i, m.vertices.size());
  // 2^23 pixels from the centre at most.
  EXPECT_EQ(mesh_polygons(scene, land, {-1e6, -1e6, 1e6, 1e6}, 0xFF00FF00u, 0, 1, 1e6 / 8'388'609), kMeshTooLarge);
  const std::vector<data::Line> meridian{{{0, -1e6}, {0, 1e6}}};
  EXPECT_EQ(mesh_lines(scene, meridian, {0, -1e6, 0, 1e6}, 0xFF808080u, 1, 1000), kMeshDone);
  EXPECT_EQ(scene.size(), 2u);
  EXPECT_FLOAT_EQ(std::get<MeshItem>(scene[1]).vertices[0].width, 0.6f);
}

TEST(SceneItems, SelectionHighlights) {
  std::vector<SceneItem> scene;
  const auto st = symbol({200, 40, 40, 255}, {20, 20, 20, 255}, 1.5f, 6);
  EXPECT_EQ(mesh_selected_feature(scene, data::Point{3, 4}, st, 1, 1), kMeshDone);
  ASSERT_EQ(std::get<PointsItem>(scene.back()).instances.size(), 3u);
  EXPECT_FLOAT_EQ(std::get<PointsItem>(scene.back()).instances[0].b, 1.0f);  // the cyan halo
  data::MultiPolygon area{{{box(0, 0, 100, 50)}}};
  EXPECT_EQ(mesh_selected_feature(scene, area, st, 1, 1), kMeshDone);
  const auto& m = std::get<MeshItem>(scene.back());
  EXPECT_NEAR(m.vertices[0].g, 229 / 255.0f * 40 / 255.0f, 1e-6);  // the translucent cyan fill first
  EXPECT_EQ(m.vertices.back().width, 2);
}

TEST(SceneItems, WholeVectorLayers) {
  const auto all_in = [](const geom::Extent&) { return true; };
  // Two harbour basins, the second with a translucent outline.
  auto polys = layer_of(data::GeometryKind::Polygon,
                        {data::MultiPolygon{{{box(0, 0, 1000, 500)}}}, data::MultiPolygon{{{box(2000, 0, 2600, 300)}}}});
  std::vector<const data::Geometry*> geoms;
  for (const auto& f : polys.dataset.features()) geoms.push_back(&*f.geometry);
  const std::vector<uint8_t> mask{1, 1};
  std::vector<SceneItem> scene;
  auto r = mesh_vector_layer(scene, polys, geoms, {}, mask, all_in, false, 1, 1, 1'000'000);
  ASSERT_EQ(r.kind, MeshResult::Kind::Done);
  ASSERT_EQ(scene.size(), 1u);
  const auto& m = std::get<MeshItem>(scene[0]);
  EXPECT_EQ(r.vertices, m.vertices.size());
  EXPECT_EQ(m.cx, 1300);  // the centre of both boxes
  EXPECT_EQ(m.cy, 250);

  // Outside the view: done, nothing added.
  scene.clear();
  r = mesh_vector_layer(scene, polys, geoms, {}, mask, [](const geom::Extent&) { return false; }, false, 1, 1, 100);
  EXPECT_EQ(r.kind, MeshResult::Kind::Done);
  EXPECT_EQ(r.vertices, 0u);
  EXPECT_TRUE(scene.empty());
  // A budget too small: over budget before any tessellation, nothing added.
  r = mesh_vector_layer(scene, polys, geoms, {}, mask, all_in, false, 1, 1, 5);
  EXPECT_EQ(r.kind, MeshResult::Kind::OverBudget);
  EXPECT_TRUE(scene.empty());
  // Too wide for the scale.
  r = mesh_vector_layer(scene, polys, geoms, {}, mask, all_in, false, 1, 1300.0 / 8'388'609, 1'000'000);
  EXPECT_EQ(r.kind, MeshResult::Kind::TooLarge);

  // Lines with a budget of 0: over budget.
  auto lines = layer_of(data::GeometryKind::Polyline, {data::MultiLineString{{{{0, 0}, {10, 10}}}}});
  const data::Geometry* lg = &*lines.dataset.features()[0].geometry;
  r = mesh_vector_layer(scene, lines, std::span(&lg, 1), {}, std::vector<uint8_t>{1}, all_in, false, 1, 1, 0);
  EXPECT_EQ(r.kind, MeshResult::Kind::OverBudget);

  // Points become instances; with a character marker they are unsupported and nothing is pushed.
  auto pts = layer_of(data::GeometryKind::Point, {data::Point{1, 2}});
  pts.renderer = map::Renderer{map::SingleRenderer{symbol({200, 40, 40, 255}, {0, 0, 0, 0}, 0, 6)}};
  const data::Geometry* pg = &*pts.dataset.features()[0].geometry;
  r = mesh_vector_layer(scene, pts, std::span(&pg, 1), {}, std::vector<uint8_t>{1}, all_in, false, 1, 1, 100);
  EXPECT_EQ(r.kind, MeshResult::Kind::Done);
  ASSERT_EQ(scene.size(), 1u);
  EXPECT_EQ(std::get<PointsItem>(scene[0]).instances.size(), 1u);
  std::get<map::SingleRenderer>(pts.renderer.v).symbol.marker.kind = map::MarkerShape::Kind::Char;
  r = mesh_vector_layer(scene, pts, std::span(&pg, 1), {}, std::vector<uint8_t>{1}, all_in, false, 1, 1, 100);
  EXPECT_EQ(r.kind, MeshResult::Kind::Unsupported);
  EXPECT_EQ(scene.size(), 1u);
}

}  // namespace scene_items_test
