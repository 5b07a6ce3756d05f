// Small pieces of web tile drawing: the fill mesh builder a tessellator
// writes into, the stale meshes of the tile mesh cache, the Web Mercator
// positions of the warp grid's nodes, and tile labels faded with their layer.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "map/tile_layer.hpp"
#include "render/map/tile_layers.hpp"
#include "render/map/tile_meshes.hpp"
#include "render/map/tile_warp_grid.hpp"
#include "render/tile_mesh/fill_mesh.hpp"

using namespace tolvane;
using namespace tolvane::render;

TEST(TileMeshes, FillBuilderWritesFlippedScaledVertices) {
  tile_mesh::MeshBuffers mesh;
  float scale = tile_mesh::tile_unit_scale(14, 4096);
  EXPECT_FLOAT_EQ(scale, float(40075016.68557849 / 16384 / 4096));
  EXPECT_FLOAT_EQ(tile_mesh::tile_unit_scale(3, 0), float(40075016.68557849 / 8));
  uint32_t c1 = 0xFF2060C0, c2 = 0x80FFFFFF;
  tile_mesh::FillMeshBuilder b(mesh, scale, c1, c2);
  b.begin();
  b.end();
  EXPECT_TRUE(mesh.vertices.empty() && mesh.indices.empty()) << "a path without vertices changes nothing";
  b.begin();
  auto v0 = b.add_vertex(100, 200), v1 = b.add_vertex(-50, -10);
  scale = 2;  // read again for each vertex
  auto v2 = b.add_vertex(3, 4);
  b.add_triangle(*v0, *v1, *v2);
  b.add_triangle(*v0, *v0, *v2);
  b.end();
  ASSERT_EQ(mesh.vertices.size(), 3u);
  EXPECT_EQ(*v2, 2u);
  EXPECT_FLOAT_EQ(mesh.vertices[0].x, 100 * tile_mesh::tile_unit_scale(14, 4096));
  EXPECT_FLOAT_EQ(mesh.vertices[0].y, -200 * tile_mesh::tile_unit_scale(14, 4096));
  EXPECT_FLOAT_EQ(mesh.vertices[2].x, 6);
  EXPECT_FLOAT_EQ(mesh.vertices[2].y, -8);
  EXPECT_EQ(mesh.vertices[1].colour, c1);
  EXPECT_EQ(mesh.vertices[1].colour2, c2);
  EXPECT_EQ(mesh.vertices[1].nx, 0);
  EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 0, 0, 2}));

  // An aborted second path leaves the first as it was.
  b.begin();
  (void)b.add_vertex(1, 1);
  b.add_triangle(3, 3, 3);
  b.abort();
  EXPECT_EQ(mesh.vertices.size(), 3u);
  EXPECT_EQ(mesh.indices.size(), 6u);

  // Ids count from the offset: 4294967295 is refused, one less is taken.
  tile_mesh::MeshBuffers other;
  tile_mesh::FillMeshBuilder full(other, scale, c1, c2, 4294967295u);
  EXPECT_FALSE(full.add_vertex(0, 0));
  EXPECT_TRUE(other.vertices.empty());
  tile_mesh::FillMeshBuilder last(other, scale, c1, c2, 4294967294u);
  EXPECT_EQ(*last.add_vertex(0, 0), 4294967294u);

  // Stale meshes: those not used by the current pass, at 52 bytes a vertex and 4 an index.
  auto shared = std::make_shared<const tile_mesh::MeshBuffers>(mesh);
  std::vector<TileMeshEntry> entries{{"14/8529/5975", 7, shared}, {"14/8530/5975", 9, shared}, {"13/4264/2987", 3, shared}};
  auto stale = stale_tile_meshes(entries, 9);
  ASSERT_EQ(stale.size(), 2u);
  EXPECT_EQ(stale[0].key, "14/8529/5975");
  EXPECT_EQ(stale[0].stamp, 7u);
  EXPECT_EQ(stale[0].bytes, 3u * 52 + 6 * 4);
  EXPECT_EQ(stale[1].key, "13/4264/2987");
}

TEST(TileMeshes, WarpGridNodes) {
  constexpr double R = 6378137.0, kDeg = std::numbers::pi / 180;
  auto merc_y = [&](double lat) { return std::log(std::tan(std::numbers::pi / 4 + lat * kDeg / 2)) * R; };
  // A Web Mercator view over Bern, 960 x 480 device pixels at ratio 2.
  GridCameraView cam{480, 240, 7.44 * kDeg * R, merc_y(46.95), 30, 0, 0, nullptr};
  GridInputs in{960, 480, 2, cam, nullptr, 7.44};
  auto centre = grid_node_to_mercator(12, 12, in);
  ASSERT_TRUE(centre.ok);
  EXPECT_NEAR(centre.x, cam.centre_x, 1e-6);
  EXPECT_NEAR(centre.y, cam.centre_y, 1e-6);
  auto corner = grid_node_to_mercator(0, 0, in);
  EXPECT_NEAR(corner.x, cam.centre_x - 240 * 30, 1e-6);
  EXPECT_NEAR(corner.y, cam.centre_y + 120 * 30, 1e-6);
  auto far_corner = grid_node_to_mercator(24, 24, in);
  EXPECT_NEAR(far_corner.x, cam.centre_x + 240 * 30, 1e-6);

  // A rotation of NaN or 0 leaves the offsets as they are; 90 degrees turns them.
  GridInputs turned = in;
  turned.camera->rotation = std::nan("");
  EXPECT_NEAR(grid_node_to_mercator(0, 0, turned).x, corner.x, 1e-6);
  turned.camera->rotation = 90;
  auto t = grid_node_to_mercator(0, 12, turned);  // 240 px left of the centre, turned
  EXPECT_NEAR(t.x, cam.centre_x, 1e-6);
  EXPECT_NEAR(t.y, cam.centre_y + 240 * 30, 1e-3);

  // Tilted: a node above the horizon takes the far-limit point; 0.0000005 degrees is no tilt; 89 counts as 85.
  GridInputs tilted = in;
  tilted.camera->tilt = 80;
  auto sky = grid_node_to_mercator(12, 0, tilted);
  ASSERT_TRUE(sky.ok);
  const double f = 1.5 * 240;
  EXPECT_NEAR(sky.y, cam.centre_y + 15 * f / std::sin(80 * kDeg) * 30, 1e-3);
  tilted.camera->tilt = 0.0000005;
  EXPECT_NEAR(grid_node_to_mercator(0, 0, tilted).y, corner.y, 1e-6);
  tilted.camera->tilt = 89;
  GridInputs at85 = in;
  at85.camera->tilt = 85;
  EXPECT_EQ(grid_node_to_mercator(5, 20, tilted).y, grid_node_to_mercator(5, 20, at85).y);

  // Latitude 88 is held at the Web Mercator limit; longitudes are taken nearest the reference.
  GridCameraView polar{480, 240, 0, merc_y(88), 1, 0, 0, nullptr};
  auto p = grid_node_to_mercator(12, 12, GridInputs{960, 480, 2, polar, nullptr, 0});
  EXPECT_NEAR(p.y, merc_y(85.05112878), 1e-6);
  GridCameraView east{480, 240, -175 * kDeg * R, 0, 1, 0, 0, nullptr};
  EXPECT_NEAR(grid_node_to_mercator(12, 12, GridInputs{960, 480, 2, east, nullptr, 170}).x, 185 * kDeg * R, 1e-3);
  GridCameraView seam{480, 240, 180 * kDeg * R, 0, 1, 0, 0, nullptr};
  EXPECT_NEAR(grid_node_to_mercator(12, 12, GridInputs{960, 480, 2, seam, nullptr, 0}).x, -180 * kDeg * R, 1e-3);
  // Neither a camera nor a globe: nothing.
  EXPECT_FALSE(grid_node_to_mercator(0, 0, GridInputs{}).ok);
}

TEST(TileMeshes, TileLabelsFadeWithTheirLayer) {
  tiles::draw::SymbolCandidate label;
  label.text = "Bärenplatz";
  label.text_color = {10, 20, 30, 255};
  label.halo = true;
  label.halo_color = {255, 255, 255, 101};
  label.icon = std::make_shared<const tiles::Picture>(tiles::Picture{std::vector<uint8_t>(4, 255), 1, 1});
  tiles::draw::SymbolCandidate no_halo = label;
  no_halo.halo = false;
  map::TileLayer layer;
  layer.opacity = 0.5f;
  std::vector<tiles::draw::SymbolCandidate> out;
  append_tile_labels(out, {label, no_halo}, layer);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text_color.a, 128);  // 127.5 rounds away from zero
  EXPECT_EQ(out[0].text_color.r, 10);
  EXPECT_EQ(out[0].halo_color.a, 51);  // 50.5
  EXPECT_FLOAT_EQ(out[0].icon_opacity, 0.5f);
  EXPECT_EQ(out[1].halo_color.a, 101) << "a halo that is off keeps its colour";
  // Opacity 1, infinite or NaN leaves the labels as built; below 0 counts as 0.
  for (float o : {1.0f, INFINITY, -INFINITY, NAN}) {
    layer.opacity = o;
    out.clear();
    append_tile_labels(out, {label}, layer);
    EXPECT_EQ(out[0].text_color.a, 255) << o;
  }
  layer.opacity = -0.2f;
  out.clear();
  append_tile_labels(out, {label}, layer);
  EXPECT_EQ(out[0].text_color.a, 0);
  EXPECT_FLOAT_EQ(out[0].icon_opacity, 0);
}
