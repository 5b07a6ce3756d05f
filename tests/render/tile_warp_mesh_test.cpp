// Web tile pictures painted into a view: one affine patch in the tiles' own
// system, a mesh of textured triangles in another one, landing where cs2cs
// puts the point; which systems give a source; folded cells left out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "map/projection/map_projection.hpp"
#include "render/map/tile_warp_mesh.hpp"
#include "tiles/cache/tile_data.hpp"
#include "tool_check.hpp"

namespace tile_warp_mesh_test {

using namespace tolvane;
using namespace tolvane::render;
constexpr double kR = 6378137.0, kDeg = std::numbers::pi / 180;

// Four quarters: red top left, green top right, blue bottom left, white bottom right.
tiles::Picture quarters() {
  tiles::Picture p{std::vector<uint8_t>(256 * 256 * 4), 256, 256};
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      uint8_t* d = &p.pixels[(size_t(y) * 256 + x) * 4];
      const bool right = x >= 128, low = y >= 128;
      d[0] = (!right && !low) || (right && low) ? 255 : 0;
      d[1] = (right && !low) || (right && low) ? 255 : 0;
      d[2] = (!right && low) || (right && low) ? 255 : 0;
      d[3] = 255;
    }
  return p;
}

std::array<uint8_t, 3> at(const Pixmap& p, uint32_t x, uint32_t y) {
  const uint8_t* d = &p.data()[(size_t(y) * p.width() + x) * 4];
  return {d[0], d[1], d[2]};
}

TEST(TileWarpMesh, SourcesOfTileSystems) {
  auto same = projected_tile_source(3857, "https://t/{z}/{x}/{y}.png", TileSystem::web_mercator());
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->projection);
  EXPECT_FALSE(same->differs);
  auto other = projected_tile_source_from_text(2056, "https://t/{z}/{x}/{y}.png", TileSystem::web_mercator());
  ASSERT_TRUE(other && other->projection);
  EXPECT_TRUE(other->differs);
  EXPECT_EQ(other->system.name, "EPSG:3857");
  EXPECT_FALSE(projected_tile_source(2056, "x", TileSystem{"EPSG:3785", 3785, false}));
  EXPECT_FALSE(projected_tile_source(2056, "x", TileSystem{"EPSG:1", 1, false}));
  auto lv95 = projected_tile_source(2056, "x", TileSystem{"EPSG:2056", 2056, true});
  ASSERT_TRUE(lv95 && lv95->projection);
  EXPECT_FALSE(lv95->differs);

  // A cell and its orientations; a missing sample or one past the grid gives none.
  std::vector<std::optional<PointF>> s{PointF{0, 0}, PointF{10, 0}, PointF{0, 10}, PointF{10, 10}};
  auto cell = mesh_cell(s, 1, 0, 0);
  ASSERT_TRUE(cell);
  EXPECT_FLOAT_EQ(cell->o1, 100);
  EXPECT_FLOAT_EQ(cell->o2, 100);
  EXPECT_FALSE(mesh_cell(s, 1, 1, 0));
  s[3].reset();
  EXPECT_FALSE(mesh_cell(s, 1, 0, 0));
  // A folded cell has its orientations reversed.
  std::vector<std::optional<PointF>> f{PointF{10, 0}, PointF{0, 0}, PointF{10, 10}, PointF{0, 10}};
  EXPECT_LT(mesh_cell(f, 1, 0, 0)->o1, 0);
}

TEST(TileWarpMesh, AffinePatchInTheTilesOwnSystem) {
  auto src = projected_tile_source(3857, "t", TileSystem::web_mercator());
  ASSERT_TRUE(src);
  auto canvas = Canvas::create(512, 512);
  ASSERT_TRUE(canvas);
  TilePainting painting{false, 1, RasterBlend::SourceOver, TilePointFn{&*src, nullptr, {0, 0, 100, 0, 0, 256, 256, 2}}};
  // A box of 100 x 100 view pixels whose top-left corner is the view centre.
  paint_tile_picture(*canvas, painting, quarters(), {0, -10000, 10000, 0});
  const Pixmap& p = canvas->pixmap();
  EXPECT_EQ(at(p, 256 + 40, 256 + 40), (std::array<uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(at(p, 256 + 160, 256 + 40), (std::array<uint8_t, 3>{0, 255, 0}));
  EXPECT_EQ(at(p, 256 + 160, 256 + 160), (std::array<uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(p.data()[((256 - 5) * 512 + 256 - 5) * 4 + 3], 0) << "nothing outside the box";
}

TEST(TileWarpMesh, MeshIntoAnotherSystemLandsWhereCs2csSays) {
  if (std::system("command -v cs2cs > /dev/null 2>&1") != 0) GTEST_SKIP() << "cs2cs not installed";
  auto ll = render::testing::run("echo 2600000 1200000 | cs2cs -f %.10f EPSG:2056 EPSG:4326");
  double lat = 0, lon = 0;
  ASSERT_EQ(std::sscanf(ll.output.c_str(), "%lf %lf", &lat, &lon), 2) << ll.output;
  const double mx = lon * kDeg * kR, my = std::log(std::tan(std::numbers::pi / 4 + lat * kDeg / 2)) * kR;

  auto src = projected_tile_source(2056, "t", TileSystem::web_mercator());
  ASSERT_TRUE(src && src->differs);
  auto lv95 = map::MapProjection::cached(std::string_view("EPSG:2056"));
  ASSERT_TRUE(lv95);
  auto canvas = Canvas::create(512, 512);
  ASSERT_TRUE(canvas);
  // LV95 view round Bern's origin, 40 m a pixel; the picture's quarters meet at the origin's Mercator point.
  TilePainting painting{true, 1, RasterBlend::SourceOver,
                        TilePointFn{&*src, lv95.get(), {2600000, 1200000, 40, 0, 0, 512, 512, 1}}};
  const double h = 7000;
  paint_tile_picture(*canvas, painting, quarters(), {mx - h, my - h, mx + h, my + h});
  const Pixmap& p = canvas->pixmap();
  EXPECT_EQ(at(p, 252, 252), (std::array<uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(at(p, 260, 252), (std::array<uint8_t, 3>{0, 255, 0}));
  EXPECT_EQ(at(p, 252, 260), (std::array<uint8_t, 3>{0, 0, 255}));
  EXPECT_EQ(at(p, 260, 260), (std::array<uint8_t, 3>{255, 255, 255}));
  // 7 km of Mercator at 46.95 degrees is about 4.8 km of ground: 120 pixels.
  EXPECT_EQ(p.data()[(256 * 512 + 256 + 100) * 4 + 3], 255);
  EXPECT_EQ(p.data()[(256 * 512 + 256 + 140) * 4 + 3], 0);
}

}  // namespace tile_warp_mesh_test
