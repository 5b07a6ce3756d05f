// Tile pictures of a vector style: which views are drawn tile by tile, the
// tile zoom and picture side, pictures kept across frames and drawn again
// only when new, what reaches in from a neighbouring tile, stand-ins while a
// picture is made, and the cache emptied with the tile cache. The surface
// here paints the boxes of what it is given, which is all these checks need.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "tiles/cache/tile_cache.hpp"
#include "tiles/draw/style_view.hpp"
#include "tiles/picture/tile_pictures.hpp"
#include "tiles/style/document.hpp"

namespace tile_pictures_test {

using namespace tolvane::tiles;
using nlohmann::json;

class BoxSurface final : public picture::PictureSurface {
 public:
  explicit BoxSurface(uint32_t side) : side_(side), px_(size_t(side) * side * 4, 0) {}
  uint32_t width() const override { return side_; }
  uint32_t height() const override { return side_; }
  void fill_rect(float l, float t, float r, float b, draw::DrawColor c) override { box(l, t, r, b, c); }
  void fill_path(const draw::PixelPath& p, draw::PathFill, draw::DrawColor c) override { path(p, 0, c); }
  void fill_path_pattern(const draw::PixelPath&, draw::PathFill, const draw::PatternFill&) override {}
  void stroke_path(const draw::PixelPath& p, draw::DrawColor c, const draw::StrokeStyle& s) override {
    path(p, s.width / 2, c);
  }
  void draw_picture(const Picture&, const draw::PicturePlacement&, float) override {}
  void fill_circle(float x, float y, float r, draw::DrawColor c) override { box(x - r, y - r, x + r, y + r, c); }
  void stroke_circle(float, float, float, draw::DrawColor, float) override {}
  Picture take() override { return Picture{std::move(px_), side_, side_}; }

 private:
  void path(const draw::PixelPath& p, float grow, draw::DrawColor c) {
    float l = 1e30f, t = 1e30f, r = -1e30f, b = -1e30f;
    for (const auto& ct : p)
      for (const auto& q : ct.points) {
        l = std::min(l, q.x), r = std::max(r, q.x), t = std::min(t, q.y), b = std::max(b, q.y);
      }
    box(l - grow, t - grow, r + grow, b + grow, c);
  }
  void box(float l, float t, float r, float b, draw::DrawColor c) {
    const int x0 = std::max(0, int(std::floor(l))), x1 = std::min(int(side_), int(std::ceil(r)));
    const int y0 = std::max(0, int(std::floor(t))), y1 = std::min(int(side_), int(std::ceil(b)));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint8_t* d = &px_[(size_t(y) * side_ + x) * 4];
        d[0] = uint8_t(c.r * 255), d[1] = uint8_t(c.g * 255), d[2] = uint8_t(c.b * 255), d[3] = 255;
      }
  }
  uint32_t side_;
  std::vector<uint8_t> px_;
};

// A style over "pic-test-{name}:{z}/{x}/{y}" tiles stored in the tile cache by the test.
std::shared_ptr<const style::StyleDocument> style_of(const std::string& name, json layers) {
  json doc = {{"version", 8},
              {"sources", {{"v", {{"type", "vector"}, {"tiles", {"pic-test-" + name + ":{z}/{x}/{y}"}}, {"maxzoom", 14}}}}},
              {"layers", layers}};
  auto s = style::parse_style(doc);
  EXPECT_TRUE(s) << (s ? "" : s.error());
  return std::make_shared<const style::StyleDocument>(std::move(*s));
}

json road_layers() {
  return json::parse(R"([
    {"id": "bg", "type": "background", "paint": {"background-color": "#ffffff"}},
    {"id": "roads", "type": "line", "source": "v", "source-layer": "roads",
     "paint": {"line-color": "#ff0000", "line-width": 6}},
    {"id": "names", "type": "symbol", "source": "v", "source-layer": "roads", "layout": {"text-field": "x"}}])");
}

// A vector tile holding one horizontal line across the given tile units.
SharedTile line_tile(float x0, float x1, float y) {
  mvt::Tile t;
  mvt::Layer l;
  l.name = "roads";
  mvt::Feature f;
  f.geom_type = mvt::GeomType::LineString;
  f.parts = {{{x0, y}, {x1, y}}};
  l.features.push_back(f);
  t.layers.push_back(l);
  return std::make_shared<const TileData>(VectorTile{std::move(t)});
}

void store(const std::string& name, int z, int x, int y, SharedTile tile) {
  TileCache::store("pic-test-" + name + ":" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y),
                   TileReady{std::move(tile), 100});
}

// Empty tiles all round, so that nothing the pictures need is still loading.
void store_blank(const std::string& name, int z, int x0, int x1, int y0, int y1) {
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) store(name, z, x, y, std::make_shared<const TileData>(VectorTile{}));
}

struct Install {
  Install() {
    picture::set_surface_maker([](uint32_t side) { return std::make_unique<BoxSurface>(side); });
  }
};
const Install kInstall;

// Metres per device pixel for a view zoom.
double mpp_at(double zoom, double ratio) { return kWorldWidth / (512 * ratio * std::exp2(zoom)); }

uint8_t red_at(const SharedTile& t, uint32_t x, uint32_t y) {
  const Picture& p = std::get<Picture>(*t);
  return p.pixels[(size_t(y) * p.width + x) * 4];
}

TEST(TilePictures, WhenTheTiledPathApplies) {
  auto roads = style_of("apply", road_layers());
  bool prov = false;
  const double m = mpp_at(10.5, 1);
  // A view wider than half the world; a style with only raster, symbol and background layers.
  EXPECT_FALSE(picture::tile_pictures(roads, mpp_at(0, 1), 1, {-kHalfWorld, -100, 1, 100}, std::nullopt, prov));
  auto plain = style_of("apply", json::parse(R"([{"id": "bg", "type": "background"},
      {"id": "n", "type": "symbol", "source": "v", "source-layer": "roads"}])"));
  EXPECT_FALSE(picture::tile_pictures(plain, m, 1, {0, 0, 1000, 1000}, std::nullopt, prov));
  // 20 x 19 tile widths: (20 + 1) x (19 + 1) = 420 tiles are too many.
  const double t11 = kWorldWidth / 2048;
  EXPECT_FALSE(picture::tile_pictures(roads, m, 1, {0, 0, 20 * t11, 19 * t11}, std::nullopt, prov));
  EXPECT_FALSE(picture::tile_pictures(roads, 0, 1, {0, 0, 10, 10}, std::nullopt, prov));

  // Pixel ratio 1 at zoom 10.5: tile zoom 11, 362-pixel pictures; ratio 2 at zoom 10: zoom 12, 256 pixels.
  ASSERT_TRUE(picture::has_surface_maker());
  // Blank tiles all round the drawn ones, so no fetch is left running when the test ends.
  store_blank("apply", 11, 1020, 1028, 1019, 1027);
  store_blank("apply", 12, 2044, 2052, 2043, 2051);
  ASSERT_EQ(roads->layers.size(), 3u);
  ASSERT_TRUE(roads->source("v"));
  EXPECT_EQ(int(roads->source("v")->kind), 0);
  auto a = picture::tile_pictures(roads, m, 1, {10, 10, 20, 20}, std::nullopt, prov);
  ASSERT_TRUE(a && a->size() == 1);
  EXPECT_EQ((*a)[0].zoom, 11);
  EXPECT_EQ(std::get<Picture>(*(*a)[0].picture).width, 362u);
  EXPECT_NEAR((*a)[0].covers[2] - (*a)[0].covers[0], t11, 1e-6);
  auto b = picture::tile_pictures(roads, mpp_at(10, 2), 2, {10, 10, 20, 20}, std::nullopt, prov);
  ASSERT_TRUE(b && b->size() == 1);
  EXPECT_EQ((*b)[0].zoom, 12);
  EXPECT_EQ(std::get<Picture>(*(*b)[0].picture).width, 256u);
}

TEST(TilePictures, KeptAcrossFramesAndDrawnPastTheTileEdge) {
  TileCache::clear_all();
  auto roads = style_of("edge", json::parse(R"([
    {"id": "towns", "type": "circle", "source": "v", "source-layer": "roads",
     "paint": {"circle-color": "#ff0000", "circle-radius": 8}}])"));
  // Zoom-10 source tiles 512 and 513 of row 511; a town in tile 513 four
  // pixels (32 of 4096 units) east of the edge it shares with tile 512.
  mvt::Tile town;
  town.layers.push_back(mvt::Layer{"roads", {mvt::Feature{std::nullopt, mvt::GeomType::Point, {{{32, 3072}}}, {}}}, 4096});
  store_blank("edge", 10, 508, 517, 508, 514);
  store("edge", 10, 513, 511, std::make_shared<const TileData>(VectorTile{town}));
  const double m = mpp_at(10.0, 1);
  const double t = kWorldWidth / 2048;  // 256-pixel pictures of zoom-11 tiles
  // The view covers picture tiles 1025 and 1026 of row 1023.
  const double y0 = kHalfWorld - 1024 * t;
  const draw::MapBox view{1025 * t - kHalfWorld + 1, y0 + 1, 1027 * t - kHalfWorld - 1, y0 + t - 1};
  bool prov = false;
  const uint64_t before = picture::pictures_rendered();
  auto first = picture::tile_pictures(roads, m, 1, view, std::nullopt, prov);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(picture::pictures_rendered() - before, 2u);
  EXPECT_FALSE(prov);
  // Picture 1025 (the eastern half of tile 512) shows the 4 pixels of the
  // town's circle that reach across the edge, in its middle row (3072 - 2048 units down).
  const auto& west = (*first)[0].covers[0] < (*first)[1].covers[0] ? (*first)[0] : (*first)[1];
  ASSERT_EQ(std::get<Picture>(*west.picture).width, 256u);
  EXPECT_EQ(red_at(west.picture, 255, 128), 255);
  EXPECT_EQ(red_at(west.picture, 252, 128), 255);
  EXPECT_EQ(red_at(west.picture, 250, 128), 0);

  // A second frame reuses both pictures; a pan by less than a tile draws only the newly exposed one.
  prov = false;
  auto again = picture::tile_pictures(roads, m, 1, view, std::nullopt, prov);
  ASSERT_TRUE(again);
  EXPECT_EQ(picture::pictures_rendered() - before, 2u);
  EXPECT_EQ(std::get<Picture>(*(*again)[0].picture).pixels, std::get<Picture>(*(*first)[0].picture).pixels);
  const draw::MapBox panned{view[0] + t / 2, view[1], view[2] + t / 2, view[3]};
  auto pan = picture::tile_pictures(roads, m, 1, panned, std::nullopt, prov);
  ASSERT_TRUE(pan);
  EXPECT_EQ(pan->size(), 3u);
  EXPECT_EQ(picture::pictures_rendered() - before, 3u);

  // Clearing the tile cache empties the picture cache.
  EXPECT_GT(picture::cached_pictures(), 0u);
  TileCache::clear_all();
  EXPECT_EQ(picture::cached_pictures(), 0u);
  EXPECT_EQ(picture::cached_bytes(), 0u);
}

TEST(TilePictures, ProvisionalUntilTheTileCacheChanges) {
  TileCache::clear_all();
  auto roads = style_of("prov", road_layers());
  store_blank("prov", 10, 508, 516, 508, 514);
  TileCache::store("pic-test-prov:10/512/511", TilePending{});
  const double m = mpp_at(10.0, 1);
  const double t = kWorldWidth / 2048;
  const draw::MapBox view{1 + 1024 * t - kHalfWorld, kHalfWorld - 1024 * t + 1, 1025 * t - kHalfWorld - 1,
                          kHalfWorld - 1023 * t - 1};
  const uint64_t before = picture::pictures_rendered();
  bool prov = false;
  ASSERT_TRUE(picture::tile_pictures(roads, m, 1, view, std::nullopt, prov));
  EXPECT_TRUE(prov);
  prov = false;
  ASSERT_TRUE(picture::tile_pictures(roads, m, 1, view, std::nullopt, prov));
  EXPECT_TRUE(prov) << "returned again, and still provisional";
  EXPECT_EQ(picture::pictures_rendered() - before, 1u);
  store("prov", 10, 512, 511, line_tile(0, 4096, 4000));
  TileCache::notify_changed();
  prov = false;
  ASSERT_TRUE(picture::tile_pictures(roads, m, 1, view, std::nullopt, prov));
  EXPECT_FALSE(prov);
  EXPECT_EQ(picture::pictures_rendered() - before, 2u);
}

TEST(TilePictures, StandInsUnderARenderBudget) {
  TileCache::clear_all();
  auto roads = style_of("sub", road_layers());
  store_blank("sub", 9, 253, 259, 252, 258);
  store_blank("sub", 10, 508, 516, 508, 514);
  store("sub", 9, 256, 255, line_tile(0, 4096, 100));
  const double t11 = kWorldWidth / 2048;
  const draw::MapBox tile11{1024 * t11 - kHalfWorld + 1, kHalfWorld - 1024 * t11 + 1, 1025 * t11 - kHalfWorld - 1,
                            kHalfWorld - 1023 * t11 - 1};
  bool prov = false;
  // A zoom-9.0 view caches the parent picture (tile zoom 10).
  ASSERT_TRUE(picture::tile_pictures(roads, mpp_at(9.0, 1), 1, tile11, std::nullopt, prov));
  const uint64_t before = picture::pictures_rendered();

  // Mode 0 at zoom 10: the tile is shown from its parent and not drawn.
  picture::RenderBudget keep{std::nullopt, 0, -1};
  {
    picture::ScopedRenderBudget scope(keep);
    prov = false;
    auto got = picture::tile_pictures(roads, mpp_at(10.0, 1), 1, tile11, std::nullopt, prov);
    ASSERT_TRUE(got && got->size() == 1);
    EXPECT_EQ((*got)[0].zoom, 10);
    EXPECT_NEAR((*got)[0].clip[2] - (*got)[0].clip[0], t11, 1e-6) << "the parent clipped to the tile";
    EXPECT_TRUE(prov);
  }
  EXPECT_EQ(picture::pictures_rendered(), before);
  EXPECT_EQ(keep.status, 0) << "mode 0 with a stand-in misses nothing";

  // Mode 1: drawn, and no stand-in returned since the drawing was not cut off.
  picture::RenderBudget draw_all{std::nullopt, 1, -1};
  {
    picture::ScopedRenderBudget scope(draw_all);
    prov = false;
    auto got = picture::tile_pictures(roads, mpp_at(10.0, 1), 1, tile11, std::nullopt, prov);
    ASSERT_TRUE(got && got->size() == 1);
    EXPECT_EQ((*got)[0].zoom, 11);
  }
  EXPECT_EQ(picture::pictures_rendered(), before + 1);
  EXPECT_EQ(draw_all.status, 0);

  // Without a budget nothing stands in: a new zoom key is drawn at once.
  prov = false;
  auto direct = picture::tile_pictures(roads, mpp_at(10.3, 1), 1, tile11, std::nullopt, prov);
  ASSERT_TRUE(direct);
  for (const auto& d : *direct) EXPECT_EQ(d.zoom, 11);
  EXPECT_EQ(picture::pictures_rendered(), before + 2);

  // With a deadline already past, the first chunk is still drawn.
  picture::RenderBudget late{std::chrono::steady_clock::now() - std::chrono::seconds(1), 2, -1};
  {
    picture::ScopedRenderBudget scope(late);
    auto got = picture::tile_pictures(roads, mpp_at(10.6, 1), 1, tile11, std::nullopt, prov);
    ASSERT_TRUE(got && !got->empty());
  }
  EXPECT_EQ(picture::pictures_rendered(), before + 3);
}

TEST(StyleTileLayers, ClipMargins) {
  auto s = style_of("m", json::parse(R"([
    {"id": "a", "type": "line", "source": "v", "source-layer": "r"},
    {"id": "b", "type": "line", "source": "v", "source-layer": "r", "layout": {"line-join": "round"}, "paint": {"line-width": 300}},
    {"id": "c", "type": "circle", "source": "v", "source-layer": "r", "paint": {"circle-radius": 600}},
    {"id": "d", "type": "circle", "source": "v", "source-layer": "r", "paint": {"circle-radius": 20, "circle-stroke-width": 4}},
    {"id": "e", "type": "fill", "source": "v", "source-layer": "r"}])"));
  const float want[] = {16, 225, 512, 24, 16};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(draw::clip_margin(s->layers[i], 10), want[i]) << s->layers[i].id;
}

}  // namespace tile_pictures_test
