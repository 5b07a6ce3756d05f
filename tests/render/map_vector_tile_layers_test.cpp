// Vector tile layers drawn in maps: an archive written by our own vector-tile
// export and one written by GDAL's MBTiles driver, drawn through a style with
// fills (a lake with an island), lines whose width follows the zoom, circles
// picked by a filter, at the places Web Mercator puts the features.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "map/map.hpp"
#include "render/map/frame.hpp"
#include "render/map/labels.hpp"
#include "render/render_view.hpp"
#include "tiles/picture/tile_pictures.hpp"
#include "tiles/vector/export.hpp"
#include "tool_check.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace map_vector_tile_layers_test {

constexpr double kR = 6378137.0;
constexpr double kDeg = std::numbers::pi / 180;
constexpr double kHalf = 20037508.342789244;

data::Dataset features() {
  data::Dataset ds("Gewässer", data::GeometryKind::Polygon,
                   {{"kind", data::FieldType::Text, std::nullopt}, {"name", data::FieldType::Text, std::nullopt}});
  // A lake from 10° to 30° with an island from 17° to 23°.
  data::Ring lake{{10, 10}, {30, 10}, {30, 30}, {10, 30}, {10, 10}};
  data::Ring island{{17, 17}, {17, 23}, {23, 23}, {23, 17}, {17, 17}};
  ds.push_feature(data::Geometry{data::MultiPolygon{{{lake, island}}}},
                  {data::Value("lake"), data::Value("Møllesø")});
  ds.push_feature(data::Geometry{data::MultiLineString{{{{-60, -20}, {-20, -20}}}}},
                  {data::Value("road"), data::Value("Ringvej")});
  ds.push_feature(data::Geometry{data::Point{60, 40}}, {data::Value("town"), data::Value("Åby")});
  ds.push_feature(data::Geometry{data::Point{100, 40}}, {data::Value("village"), data::Value("Øster")});
  return ds;
}

const char* kStyleLayers = R"([
  {"id": "lakes", "type": "fill", "source-layer": "water", "filter": ["==", "$type", "Polygon"],
   "paint": {"fill-color": "#2060c0"}},
  {"id": "roads", "type": "line", "source-layer": "water", "filter": ["==", ["geometry-type"], "LineString"],
   "paint": {"line-color": "#d02020", "line-width": ["interpolate", ["linear"], ["zoom"], 0, 2, 4, 10]}},
  {"id": "towns", "type": "circle", "source-layer": "water", "filter": ["==", ["get", "kind"], "town"],
   "paint": {"circle-color": "#10a010", "circle-radius": 6}},
  {"id": "names", "type": "symbol", "source-layer": "water", "filter": ["==", ["get", "kind"], "village"],
   "layout": {"text-field": ["get", "name"], "text-size": 20, "text-anchor": "top"},
   "paint": {"text-color": "#000000"}}
])";

const std::string& exported_archive() {
  static const std::string path = [] {
    auto r = tiles::vector_export::export_mvt(features(), {}, 0, 5, "water");
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return render::testing::write_temp("vector.pmtiles", r->bytes);
  }();
  return path;
}

std::pair<double, double> mercator(double lon, double lat) {
  return {lon * kDeg * kR, std::log(std::tan(std::numbers::pi / 4 + lat * kDeg / 2)) * kR};
}

std::pair<uint32_t, uint32_t> pixel_of(const RenderView& v, double lon, double lat) {
  auto [x, y] = mercator(lon, lat);
  return {static_cast<uint32_t>(v.width / 2 + (x - v.center_x) / v.resolution),
          static_cast<uint32_t>(v.height / 2 - (y - v.center_y) / v.resolution)};
}

struct Rgb {
  int r, g, b;
};
Rgb at(const Pixmap& p, std::pair<uint32_t, uint32_t> xy) {
  auto px = p.pixel(xy.first, xy.second);
  return {px.r, px.g, px.b};
}
bool near(Rgb a, Rgb b, int tol = 6) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}
constexpr Rgb kBlue{0x20, 0x60, 0xc0}, kRed{0xd0, 0x20, 0x20}, kGreen{0x10, 0xa0, 0x10};

map::TileLayer vector_layer(const std::string& path, map::TileKind kind, std::string style_layers) {
  map::TileLayer t;
  t.name = "Gewässer";
  t.kind = kind;
  t.url = path;
  t.max_zoom = 19;
  t.style_layers = std::move(style_layers);
  return t;
}

TEST(MapVectorTileLayers, ExportedArchiveDrawsThroughItsStyle) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.tiles.push_back(vector_layer(exported_archive(), map::TileKind::Pmtiles, kStyleLayers));
  // 1024 pixels over the world: style zoom 1.
  RenderView v{1024, 1024, 1, 0, 0, 2 * kHalf / 1024, 0, 0, 0};
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  EXPECT_FALSE(f->tiles_pending);
  EXPECT_TRUE(f->tile_messages.empty()) << f->tile_messages.front();
  const Pixmap& p = f->canvas.pixmap();
  const Rgb ground = at(p, {5, 5});

  EXPECT_TRUE(near(at(p, pixel_of(v, 12, 12)), kBlue)) << "lake";
  EXPECT_TRUE(near(at(p, pixel_of(v, 28, 27)), kBlue)) << "lake";
  EXPECT_TRUE(near(at(p, pixel_of(v, 20, 20)), ground)) << "the island is not filled";
  EXPECT_TRUE(near(at(p, pixel_of(v, 8, 20)), ground)) << "west of the lake";
  EXPECT_TRUE(near(at(p, pixel_of(v, -40, -20)), kRed)) << "road";
  EXPECT_TRUE(near(at(p, pixel_of(v, -70, -20)), ground)) << "past the road's end";
  EXPECT_TRUE(near(at(p, pixel_of(v, 60, 40)), kGreen)) << "town";
  EXPECT_TRUE(near(at(p, pixel_of(v, 100, 40)), ground)) << "the village is filtered out";

  // The village's name goes to the frame's label pass, its box hanging below the point.
  auto [vx, vy] = pixel_of(v, 100, 40);
  const LabelItem* name = nullptr;
  for (const auto& l : f->labels.placed)
    if (l.text == "Øster") name = &l;
  ASSERT_NE(name, nullptr);
  EXPECT_NEAR(name->x, vx, 1.5);
  // 20 pixels are 15.04 points; the block's centre lies half its height below the point.
  EXPECT_NEAR(name->size, 20 / 1.33, 1e-4);
  EXPECT_NEAR(name->y, vy + block_height("Øster", 20 / 1.33f) / 2, 1.5);

  // The road's width follows the zoom: 2 + 8 x z / 4 pixels. At zoom 1 (4 px) a
  // pixel 3 px off the centre line is clear; at zoom 3 (8 px) it is red.
  auto [rx, ry] = pixel_of(v, -40, -20);
  EXPECT_FALSE(near(at(p, {rx, ry + 3}), kRed));
  auto [cx, cy] = mercator(-40, -20);
  RenderView z3{512, 512, 1, cx, cy, 2 * kHalf / 4096, 0, 0, 0};
  auto g = render_map_settled(m, z3, false);
  ASSERT_TRUE(g) << g.error();
  EXPECT_TRUE(near(at(g->canvas.pixmap(), {256, 256 + 3}), kRed));
  EXPECT_FALSE(near(at(g->canvas.pixmap(), {256, 256 + 6}), kRed));

  // That view is drawn from tile pictures: the next frame paints none again
  // and gives the same pixels.
  const uint64_t painted = tiles::picture::pictures_rendered();
  auto again = render_map_settled(m, z3, false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(tiles::picture::pictures_rendered(), painted);
  EXPECT_TRUE(std::ranges::equal(again->canvas.pixmap().data(), g->canvas.pixmap().data()));
}

TEST(MapVectorTileLayers, OpacityAndAMissingArchive) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  auto layer = vector_layer(exported_archive(), map::TileKind::Pmtiles, kStyleLayers);
  layer.opacity = 0.5f;
  m.tiles.push_back(layer);
  RenderView v{1024, 1024, 1, 0, 0, 2 * kHalf / 1024, 0, 0, 0};
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  const Pixmap& p = f->canvas.pixmap();
  const Rgb ground = at(p, {5, 5});
  Rgb half = at(p, pixel_of(v, 12, 12));
  EXPECT_NEAR(half.b, (kBlue.b + ground.b) / 2, 4);
  EXPECT_NEAR(half.r, (kBlue.r + ground.r) / 2, 4);

  m.tiles[0] = vector_layer(render::testing::temp_path("absent.pmtiles"), map::TileKind::Pmtiles, kStyleLayers);
  auto g = render_map_settled(m, v, false);
  ASSERT_TRUE(g) << g.error();
  ASSERT_EQ(g->tile_messages.size(), 1u);
  EXPECT_EQ(g->tile_messages[0].rfind("Gewässer: ", 0), 0u) << g->tile_messages[0];
}

TEST(MapVectorTileLayers, GdalMbtilesDrawnWhereGdalPutTheFeatures) {
  if (std::system("ogr2ogr --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "GDAL programs not installed";
  const std::string geojson = render::testing::write_temp("lake.geojson", std::string(R"({"type": "FeatureCollection",
    "features": [{"type": "Feature", "properties": {"kind": "lake"}, "geometry": {"type": "Polygon", "coordinates":
      [[[10, 10], [30, 10], [30, 30], [10, 30], [10, 10]], [[17, 17], [17, 23], [23, 23], [23, 17], [17, 17]]]}},
      {"type": "Feature", "properties": {"kind": "town"}, "geometry": {"type": "Point", "coordinates": [60, 40]}}]})"));
  const std::string mb = render::testing::temp_path("lake.mbtiles");
  std::remove(mb.c_str());
  auto r = render::testing::run("ogr2ogr -f MBTiles '" + mb + "' '" + geojson +
                                "' -nln water -dsco MINZOOM=0 -dsco MAXZOOM=4");
  ASSERT_EQ(r.status, 0) << r.output;

  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.tiles.push_back(vector_layer(mb, map::TileKind::Mbtiles, kStyleLayers));
  RenderView v{1024, 1024, 1, 0, 0, 2 * kHalf / 1024, 0, 0, 0};
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(f->tile_messages.empty()) << f->tile_messages.front();
  const Pixmap& p = f->canvas.pixmap();
  const Rgb ground = at(p, {5, 5});
  EXPECT_TRUE(near(at(p, pixel_of(v, 12, 12)), kBlue));
  EXPECT_TRUE(near(at(p, pixel_of(v, 20, 20)), ground));
  EXPECT_TRUE(near(at(p, pixel_of(v, 60, 40)), kGreen));
}

}  // namespace map_vector_tile_layers_test
