// Web tile layers drawn in maps: a PMTiles archive of four coloured zoom-1
// tiles (one per quarter of the world) drawn in Web Mercator at the places
// the tiles cover, at a layer's opacity and blend mode, over the right map
// layers, in another projection through the intermediate picture, and an
// MBTiles archive made by GDAL drawn where GDAL put its tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "map/map.hpp"
#include "render/map/frame.hpp"
#include "render/png.hpp"
#include "render/render_view.hpp"
#include "tiles/pmtiles/writer.hpp"
#include "tool_check.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace map_tile_layers_test {

constexpr double kR = 6378137.0;
constexpr double kDeg = std::numbers::pi / 180;
constexpr double kHalf = 20037508.342789244;

struct Colour {
  uint8_t r, g, b;
};
// NW red, NE green, SW blue, SE yellow.
constexpr Colour kQuarter[2][2] = {{{220, 30, 30}, {30, 200, 40}}, {{40, 60, 210}, {240, 220, 20}}};

// A 256-pixel tile; `quarters` paints the world's four quarters into it (zoom 0).
std::vector<uint8_t> tile_png(Colour c, bool quarters = false) {
  std::vector<uint8_t> rgba(256 * 256 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    size_t x = (i / 4) % 256, y = (i / 4) / 256;
    Colour k = quarters ? kQuarter[y / 128][x / 128] : c;
    rgba[i] = k.r;
    rgba[i + 1] = k.g;
    rgba[i + 2] = k.b;
    rgba[i + 3] = 255;
  }
  auto png = png::encode_rgba(256, 256, rgba);
  EXPECT_TRUE(png);
  return *png;
}

const std::string& quarters_archive() {
  static const std::string path = [] {
    std::vector<tiles::pmtiles::TileInput> t;
    t.push_back({0, 0, 0, tile_png({}, true)});
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 2; ++x) t.push_back({x, y, 1, tile_png(kQuarter[y][x])});
    tiles::pmtiles::WriterOptions o;
    o.tile_type = 2;  // PNG
    o.metadata = {{"name", "Quarters"}, {"attribution", "<a href=\"https://example.org\">© Quarter Maps</a>"}};
    auto bytes = tiles::pmtiles::write_archive(std::move(t), o);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
    return render::testing::write_temp("quarters.pmtiles", *bytes);
  }();
  return path;
}

map::TileLayer archive_layer(const std::string& path, map::TileKind kind) {
  map::TileLayer t;
  t.name = "Quarters";
  t.kind = kind;
  t.url = path;
  t.max_zoom = 19;
  return t;
}

RenderView world_view(double size) { return {size, size, 1, 0, 0, 2 * kHalf / size, 0, 0, 0}; }

void expect_colour(const Pixmap& p, uint32_t x, uint32_t y, Colour c, int tol = 3) {
  auto px = p.pixel(x, y);
  EXPECT_NEAR(px.r, c.r, tol) << x << "," << y;
  EXPECT_NEAR(px.g, c.g, tol) << x << "," << y;
  EXPECT_NEAR(px.b, c.b, tol) << x << "," << y;
}

std::pair<uint32_t, uint32_t> mercator_pixel(const RenderView& v, double lon, double lat) {
  double x = lon * kDeg * kR, y = std::log(std::tan(std::numbers::pi / 4 + lat * kDeg / 2)) * kR;
  return {static_cast<uint32_t>(v.width / 2 + (x - v.center_x) / v.resolution),
          static_cast<uint32_t>(v.height / 2 - (y - v.center_y) / v.resolution)};
}

TEST(MapTileLayers, ArchiveTilesLandInTheirQuartersWithTheirCredit) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.tiles.push_back(archive_layer(quarters_archive(), map::TileKind::Pmtiles));
  // 512 pixels over the world: zoom 1 exactly, two tiles a side.
  RenderView v = world_view(512);
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  EXPECT_FALSE(f->tiles_pending);
  EXPECT_TRUE(f->tile_messages.empty());
  const Pixmap& p = f->canvas.pixmap();
  for (auto [lon, lat, row, col] : {std::tuple{-90.0, 45.0, 0, 0}, {90.0, 45.0, 0, 1}, {-90.0, -45.0, 1, 0},
                                    {90.0, -45.0, 1, 1}, {-1.0, 1.0, 0, 0}, {1.0, -1.0, 1, 1}}) {
    auto [x, y] = mercator_pixel(v, lon, lat);
    expect_colour(p, x, y, kQuarter[row][col]);
  }
  ASSERT_EQ(f->attributions.size(), 1u);
  EXPECT_EQ(f->attributions[0], "© Quarter Maps");

  // Zoomed into the north-east quarter at twice the zoom-1 resolution:
  // no zoom-2 tiles exist, so the archive's finest tile is drawn scaled.
  RenderView close{400, 300, 1, 5e6, 5e6, kHalf / 512, 0, 0, 0};
  auto g = render_map_settled(m, close, false);
  ASSERT_TRUE(g) << g.error();
  expect_colour(g->canvas.pixmap(), 200, 150, kQuarter[0][1]);
}

TEST(MapTileLayers, OpacityBlendOrderAndFailures) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  auto l = archive_layer(quarters_archive(), map::TileKind::Pmtiles);
  l.opacity = 0.5f;
  m.tiles.push_back(l);
  RenderView v = world_view(512);
  auto backdrop = [&] {
    map::Map empty = map::Map::create("e");
    empty.basemap = map::Basemap::Blank;
    return render_map(empty, v, false, false, false)->canvas.pixmap().pixel(10, 10);
  }();
  auto half = render_map_settled(m, v, false);
  ASSERT_TRUE(half) << half.error();
  auto px = half->canvas.pixmap().pixel(128, 128);
  // Half of red over the backdrop.
  EXPECT_NEAR(px.r, (220 + backdrop.r) / 2.0, 2);
  EXPECT_NEAR(px.g, (30 + backdrop.g) / 2.0, 2);

  // Multiply: red over the backdrop keeps at most the backdrop's channels.
  m.tiles[0].opacity = 1;
  m.tiles[0].blend = 1;
  auto mul = render_map_settled(m, v, false);
  ASSERT_TRUE(mul);
  auto q = mul->canvas.pixmap().pixel(128, 128);
  EXPECT_NEAR(q.r, 220 * backdrop.r / 255.0, 3);
  EXPECT_NEAR(q.g, 30 * backdrop.g / 255.0, 3);

  // A basemap lies under the map's layers; an overlay anchored over the
  // layer lies over it.
  m.tiles[0].blend = 0;
  data::Dataset d("box", data::GeometryKind::Polygon, {});
  d.push_feature(data::MultiPolygon{{{{{-100, 40}, {-80, 40}, {-80, 50}, {-100, 50}, {-100, 40}}}}}, {});
  uint32_t id = m.allocate_id();
  m.layers.insert(m.layers.begin(), map::Layer::new_for_table(id, std::move(d)));
  m.layers.front().labels.enabled = false;
  auto [bx, by] = mercator_pixel(v, -90, 45);
  auto under = render_map_settled(m, v, false);
  ASSERT_TRUE(under);
  auto c = under->canvas.pixmap().pixel(bx, by);
  EXPECT_FALSE(c.r == 220 && c.g == 30 && c.b == 30);
  m.tiles[0].over = id;
  auto over = render_map_settled(m, v, false);
  ASSERT_TRUE(over);
  expect_colour(over->canvas.pixmap(), bx, by, kQuarter[0][0]);

  // An archive that is not there: a message naming the layer, the rest drawn.
  m.tiles[0].url = render::testing::temp_path("missing.pmtiles");
  auto miss = render_map_settled(m, v, false);
  ASSERT_TRUE(miss) << miss.error();
  ASSERT_EQ(miss->tile_messages.size(), 1u);
  EXPECT_TRUE(miss->tile_messages[0].starts_with("Quarters: ")) << miss->tile_messages[0];
}

// Mollweide on the sphere: 2θ + sin 2θ = π sin φ.
std::pair<double, double> mollweide(double lon, double lat) {
  double phi = lat * kDeg, t = phi;
  for (int i = 0; i < 50; ++i) {
    double fv = 2 * t + std::sin(2 * t) - std::numbers::pi * std::sin(phi);
    double d = 2 + 2 * std::cos(2 * t);
    if (d == 0) break;
    t -= fv / d;
  }
  return {2 * std::numbers::sqrt2 / std::numbers::pi * kR * lon * kDeg * std::cos(t),
          std::numbers::sqrt2 * kR * std::sin(t)};
}

TEST(MapTileLayers, ReprojectedIntoAnotherProjection) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.projection = map::ProjectionSetting::custom("mollweide");
  m.tiles.push_back(archive_layer(quarters_archive(), map::TileKind::Pmtiles));
  RenderView v{400, 200, 1, 0, 0, 2 * std::numbers::sqrt2 * kR / 190, 0, 0, 0};
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  const Pixmap& p = f->canvas.pixmap();
  auto at = [&](double lon, double lat) {
    auto [x, y] = mollweide(lon, lat);
    return std::pair{static_cast<uint32_t>(v.width / 2 + x / v.resolution),
                     static_cast<uint32_t>(v.height / 2 - y / v.resolution)};
  };
  for (auto [lon, lat, row, col] : {std::tuple{-120.0, 50.0, 0, 0}, {120.0, 50.0, 0, 1}, {-120.0, -50.0, 1, 0},
                                    {120.0, -50.0, 1, 1}, {-10.0, 10.0, 0, 0}, {10.0, 10.0, 0, 1}}) {
    auto [x, y] = at(lon, lat);
    expect_colour(p, x, y, kQuarter[row][col]);
  }
  // Outside the ellipse (the corner) nothing is drawn over the backdrop.
  auto corner = p.pixel(2, 2);
  auto inside = p.pixel(at(-120, 50).first, at(-120, 50).second);
  EXPECT_FALSE(corner == inside);
}

TEST(MapTileLayers, GdalMbtilesDrawnWhereGdalPutTheTiles) {
  if (std::system("gdal_translate --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "GDAL programs not installed";
  auto dir = std::filesystem::path(render::testing::temp_path("mbtiles"));
  std::filesystem::create_directories(dir);
  auto tif = dir / "ne.tif", mb = dir / "Nordost Übersicht.mbtiles";
  // One colour over 0..90°E, 0..66.5°N in Web Mercator, cut by GDAL into PNG tiles.
  std::string make = "gdal_create -q -of GTiff -outsize 512 512 -bands 3 -ot Byte -burn 30 -burn 120 -burn 200 "
                     "-a_srs EPSG:3857 -a_ullr 0 10018754.171394622 10018754.171394622 0 '" +
                     tif.string() + "' && gdal_translate -q -of MBTiles -co TILE_FORMAT=PNG '" + tif.string() +
                     "' '" + mb.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.tiles.push_back(archive_layer(mb.string(), map::TileKind::Mbtiles));
  // GDAL cut the picture at zoom 3 (about 19.6 km a pixel); a zoom-3 world view.
  RenderView v = world_view(2048);
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(f->tile_messages.empty()) << f->tile_messages.front();
  const Pixmap& p = f->canvas.pixmap();
  auto [x, y] = mercator_pixel(v, 45, 40);
  expect_colour(p, x, y, {30, 120, 200});
  auto [wx, wy] = mercator_pixel(v, -45, 40);
  auto outside = p.pixel(wx, wy);
  EXPECT_FALSE(outside.r == 30 && outside.g == 120 && outside.b == 200);
  std::filesystem::remove_all(dir);
}

}  // namespace map_tile_layers_test
