// Tile arithmetic, address templates, tile listing with stand-ins, and the
// drawing of one tile picture, against hand-worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "tiles/cache/tile_cache.hpp"
#include "tiles/draw/source_tiles.hpp"
#include "tiles/draw/tile_math.hpp"

namespace tolvane::tiles {
namespace {

TEST(TileTemplates, PlaceholdersFilledAsTheServicesExpect) {
  struct Case {
    const char* templ;
    uint32_t x, y;
    uint8_t z;
    TemplateOptions o;
    const char* want;
  };
  const Case cases[] = {
      {"{z}/{x}/{y}.png", 3, 5, 4, {}, "4/3/5.png"},
      {"{z}/{x}/{-y}.png", 3, 5, 4, {}, "4/3/10.png"},
      {"{z}/{x}/{y}.png", 3, 5, 4, {256, true, {}}, "4/3/10.png"},
      {"{z}/{x}/{-y}.png", 3, 5, 4, {256, true, {}}, "4/3/5.png"},
      {"{y}", 0, 20, 4, {256, true, {}}, "0"},  // the flipped row saturates at 0
      {"q={q}", 3, 5, 3, {}, "q=213"},
      {"q={quadkey}", 0, 0, 0, {}, "q="},
      {"https://{s}.tile/{zoom}", 1, 1, 2, {}, "https://c.tile/2"},
      {"https://{s}.tile", 1, 0, 2, {256, false, {"t1", "t2"}}, "https://t2.tile"},
      {"{switch:one,two}", 1, 0, 1, {}, "two"},
      {"{r}{ratio}/{width}x{height}", 0, 0, 0, {512, false, {}}, "1/512x512"},
      {"bbox={bbox-epsg-3857}", 0, 0, 0, {},
       "bbox=-20037508.343,-20037508.343,20037508.343,20037508.343"},
      {"{unknown}/{z", 1, 2, 3, {}, "{unknown}/{z"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_template(c.templ, c.x, c.y, c.z, c.o), c.want) << c.templ;
}

TEST(TileCover, NearestFirstAcrossTheAntimeridianAndBounded) {
  // A box from 170°E to 190°E (past the seam) at zoom 2: columns 1 and 2 of
  // the world's four, the second one wrapped to x = 0.
  const double k = kHalfWorld / 180;
  geom::Extent seam{170 * k, -10 * k, 190 * k, 10 * k};
  auto cover = tile_cover(seam, 2);
  ASSERT_EQ(cover.size(), 4u);
  std::set<std::pair<int64_t, uint32_t>> cols;
  for (const auto& t : cover) cols.insert({t.column, t.x});
  EXPECT_EQ(cols, (std::set<std::pair<int64_t, uint32_t>>{{3, 3}, {4, 0}}));

  // 40 × 41 tiles is past the 1600 bound: nothing at all.
  const double span = tile_span(10);
  geom::Extent big{0.5 * span, -40.5 * span, 39.5 * span, -0.5 * span};
  auto r = tile_range(big, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ((r->last_column - r->first_column + 1) * (r->last_row - r->first_row + 1), 40 * 41);
  EXPECT_TRUE(tile_cover(big, 10).empty());

  // The first tile is the one in the middle of a 5 × 5 range.
  geom::Extent five{0.5 * span, -4.5 * span, 4.5 * span, -0.5 * span};
  auto c5 = tile_cover(five, 10);
  ASSERT_EQ(c5.size(), 25u);
  EXPECT_EQ(c5.front().column, 512 + 2);
  EXPECT_EQ(c5.front().y, 512u + 2);
  EXPECT_FALSE(tile_range({NAN, 0, 1, 1}, 3));
}

TEST(TileListing, ZoomChoiceAndStandInsFromTheCache) {
  draw::TileSourceInfo src;
  src.kind = draw::SourceKind::Raster;
  src.templates = {"test-listing:{z}/{x}/{y}"};
  src.max_zoom = 18;
  // e = log2(W / (256 m)): 13.6 picks 14, 13.5 picks 13.
  auto m_at = [](double e) { return kWorldWidth / (256 * std::exp2(e)); };
  EXPECT_EQ(draw::source_zoom(src, m_at(13.6), 1, 0), 14);
  EXPECT_EQ(draw::source_zoom(src, m_at(13.5), 1, 0), 13);
  draw::TileSourceInfo vec = src;
  vec.kind = draw::SourceKind::Vector;
  EXPECT_EQ(draw::source_zoom(vec, 1, 1, 14.7f), 14);

  // A missing zoom-12 tile with two cached children and a cached parent:
  // the two children, and the parent clipped to the other two quarters.
  auto pic = [] { return std::make_shared<const TileData>(Picture{std::vector<uint8_t>(4, 255), 1, 1}); };
  TileCache::store("test-listing:11/100/200", TileReady{pic(), 100});
  TileCache::store("test-listing:13/400/800", TileReady{pic(), 100});
  TileCache::store("test-listing:13/401/801", TileReady{pic(), 100});
  std::vector<draw::TileEntry> out;
  draw::fallback_tiles({200, 200, 400, 12}, src, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].data_zoom, 13);
  EXPECT_EQ(out[1].data_zoom, 11);
  EXPECT_EQ(out[2].data_zoom, 11);
  EXPECT_EQ(out[3].data_zoom, 13);
  EXPECT_EQ(out[1].cell_bounds[0], tile_box(401, 800, 13).min_x);
  EXPECT_EQ(out[1].data_bounds[0], tile_box(100, 200, 11).min_x);

  // A vector source never uses children: only the parent over the whole cell.
  out.clear();
  draw::fallback_tiles({200, 200, 400, 12}, vec, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].cell_bounds[3], tile_box(200, 400, 12).max_y);
}

TEST(TilePicture, DirectCopyBlendsAndScaledCopySamples) {
  // A 256-pixel opaque white tile over opaque black at opacity 0.5 (a = 128).
  auto white = std::make_shared<const TileData>(Picture{std::vector<uint8_t>(256 * 256 * 4, 255), 256, 256});
  const draw::MapBox world{-kHalfWorld, -kHalfWorld, kHalfWorld, kHalfWorld};
  draw::TileEntry e{white, world, world, 0};
  std::vector<uint8_t> px(256 * 256 * 4, 0);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  draw::PaintView v{-kHalfWorld, kHalfWorld, kWorldWidth / 256, 1};
  draw::blit_tile_picture({px, 256, 256}, e, v, 0.5f);
  EXPECT_EQ(px[0], 128);
  EXPECT_EQ(px[3], 128 + 255 * 127 / 255);

  // Drawn at twice its size into 512 pixels: a 2 × 1 red/blue picture
  // keeps red on the left and blue on the right.
  std::vector<uint8_t> two = {255, 0, 0, 255, 0, 0, 255, 255};
  auto rb = std::make_shared<const TileData>(Picture{two, 2, 1});
  draw::TileEntry f{rb, world, world, 0};
  std::vector<uint8_t> big(512 * 512 * 4, 0);
  draw::blit_tile_picture({big, 512, 512}, f, {-kHalfWorld, kHalfWorld, kWorldWidth / 512, 1}, 1.0f);
  EXPECT_EQ(big[(100 * 512 + 10) * 4 + 0], 255);
  EXPECT_EQ(big[(100 * 512 + 500) * 4 + 2], 255);
  EXPECT_EQ(big[(100 * 512 + 500) * 4 + 0], 0);
}

}  // namespace
}  // namespace tolvane::tiles
