// Map-service layers drawn as one picture of the view: a WMS and an ArcGIS
// export served on loopback paint the four quarters around a point of their
// request system, and the quarters' corner must land where the view puts
// that point: in Web Mercator, in a map in LV95 asked for in LV95, and a Web
// Mercator picture warped into the LV95 map (the point from cs2cs).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>

#include "data/text.hpp"
#include "map/map.hpp"
#include "data/text_names.hpp"
#include "map/tile_layer.hpp"
#include "map/url_template.hpp"
#include "render/map/view_image.hpp"
#include "render/png.hpp"
#include "render/render_view.hpp"
#include "tiles/http_server.hpp"
#include "tool_check.hpp"

using namespace tolvane;
using namespace tolvane::render;
using tolvane::tiles::test::HttpRequest;
using tolvane::tiles::test::HttpResponse;
using tolvane::tiles::test::HttpServer;

namespace map_view_image_test {

constexpr double kR = 6378137.0;
constexpr double kDeg = std::numbers::pi / 180;

struct Rgb {
  uint8_t r, g, b;
};
// NW red, NE green, SW blue, SE yellow.
constexpr Rgb kQuarter[2][2] = {{{220, 30, 30}, {30, 200, 40}}, {{40, 60, 210}, {240, 220, 20}}};

std::string query_value(const std::string& path, std::string_view key) {
  auto q = path.find('?');
  if (q == std::string::npos) return {};
  std::string_view query = std::string_view(path).substr(q + 1);
  size_t start = 0;
  for (;;) {
    size_t amp = query.find('&', start);
    std::string_view p = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    auto eq = p.find('=');
    if (eq != std::string_view::npos && data::text::iequals_ascii(p.substr(0, eq), key)) return std::string(p.substr(eq + 1));
    if (amp == std::string_view::npos) return {};
    start = amp + 1;
  }
}

// A picture of the asked box and size whose quarters meet at (cx, cy).
HttpResponse quarters(const HttpRequest& req, double cx, double cy) {
  double b[4];
  std::string box = query_value(req.path, "bbox");
  if (std::sscanf(box.c_str(), "%lf,%lf,%lf,%lf", &b[0], &b[1], &b[2], &b[3]) != 4) return {400, {}, "no box"};
  uint32_t w = 0, h = 0;
  if (auto size = query_value(req.path, "size"); !size.empty()) {
    std::sscanf(size.c_str(), "%u,%u", &w, &h);
  } else {
    w = uint32_t(std::atoi(query_value(req.path, "width").c_str()));
    h = uint32_t(std::atoi(query_value(req.path, "height").c_str()));
  }
  if (w == 0 || h == 0 || w > 4096 || h > 4096) return {400, {}, "bad size"};
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      double gx = b[0] + (x + 0.5) * (b[2] - b[0]) / w, gy = b[3] - (y + 0.5) * (b[3] - b[1]) / h;
      Rgb c = kQuarter[gy < cy][gx >= cx];
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    }
  auto png = render::png::encode_rgba(w, h, rgba);
  if (!png) return {500, {}, "encode"};
  return {200, {{"Content-Type", "image/png"}}, std::string(png->begin(), png->end())};
}

void expect_colour(const Pixmap& p, double x, double y, Rgb want, const char* what) {
  auto px = p.pixel(uint32_t(x), uint32_t(y));
  EXPECT_NEAR(px.r, want.r, 6) << what << " at " << x << "," << y;
  EXPECT_NEAR(px.g, want.g, 6) << what << " at " << x << "," << y;
  EXPECT_NEAR(px.b, want.b, 6) << what << " at " << x << "," << y;
}

// The four quarters around view pixel (x, y), `d` pixels off on each side.
void expect_corner_at(const Pixmap& p, double x, double y, double d, const char* what) {
  expect_colour(p, x - d, y - d, kQuarter[0][0], what);
  expect_colour(p, x + d, y - d, kQuarter[0][1], what);
  expect_colour(p, x - d, y + d, kQuarter[1][0], what);
  expect_colour(p, x + d, y + d, kQuarter[1][1], what);
}

map::TileLayer service_layer(std::string url) {
  map::TileLayer t;
  t.name = "Dienst";
  t.url = std::move(url);
  t.single_image = true;
  t.attribution = "© Testamt";
  return t;
}

TEST(MapViewImage, RequestsFromServiceAddresses) {
  auto wms = service_layer("https://w.example/wms?SERVICE=WMS&REQUEST=GetMap&SRS=EPSG:3857&WIDTH=256&HEIGHT=256"
                           "&BBOX={bbox-epsg-3857}");
  auto r = view_image_request(wms, 3857);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address,
            "https://w.example/wms?SERVICE=WMS&REQUEST=GetMap&SRS=EPSG:3857&WIDTH={nw}&HEIGHT={nh}&BBOX={nbbox}");
  EXPECT_EQ(r->code, 3857);
  EXPECT_FALSE(r->warped);
  EXPECT_FALSE(r->transformer);
  // On an LV95 map the same service is warped from Web Mercator.
  r = view_image_request(wms, 2056);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->warped);
  EXPECT_EQ(r->code, 3857);

  auto ags = service_layer("https://a.example/MapServer/export?bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=102100"
                           "&size=256,256&f=image");
  r = view_image_request(ags, 3857);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, "https://a.example/MapServer/export?bbox={nbbox}&bboxSR=3857&imageSR=102100&size={nw},{nh}&f=image");
  r = view_image_request(ags, 2056);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, "https://a.example/MapServer/export?bbox={nbbox}&bboxSR=2056&imageSR=2056&size={nw},{nh}&f=image");
  EXPECT_EQ(r->system, "EPSG:2056");
  EXPECT_FALSE(r->warped);
  ags.url = "https://a.example/MapServer/export?bbox={bbox-epsg-3857}&bboxSR=4326&imageSR=3857&size=256,256&f=image";
  r = view_image_request(ags, 2056);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 3857);
  EXPECT_TRUE(r->warped);

  // A warp fragment offering the map's system asks in it; tiled sources and
  // unreadable fragments are drawn in tiles.
  auto warped = service_layer("https://w.example/wms?SRS=EPSG:3857&WIDTH=256&HEIGHT=256&BBOX={bbox-epsg-3857}"
                              "#tolvane-warp={z}/{x}/{y};crs=21781;sys=21781|e|EPSG%3A21781~2056|e|EPSG:2056;map=east");
  r = view_image_request(warped, 2056);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, "https://w.example/wms?SRS={ncrs}&WIDTH={nw}&HEIGHT={nh}&BBOX={nbbox}");
  EXPECT_EQ(r->system, "EPSG:2056");
  EXPECT_FALSE(r->warped);
  r = view_image_request(warped, 3857);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->system, "EPSG:21781");
  EXPECT_TRUE(r->warped);
  warped.url = "https://w.example/wms?SRS=EPSG:3857&WIDTH=256&HEIGHT=256&BBOX={bbox-epsg-3857}"
               "#tolvane-warp={z}/{x}/{y};crs=2056;tiles=a|0|0|1|256|256|1|1";
  EXPECT_FALSE(view_image_request(warped, 2056));
  warped.url = "https://w.example/wms?SRS=EPSG:3857&WIDTH=256&HEIGHT=256&BBOX={bbox-epsg-3857}#tolvane-warp=x";
  EXPECT_FALSE(view_image_request(warped, 2056));

  wms.single_image = false;
  EXPECT_FALSE(view_image_request(wms, 3857));
  wms.single_image = true;
  wms.kind = map::TileKind::Vector;
  EXPECT_FALSE(view_image_request(wms, 3857));
}

TEST(MapViewImage, WebMercatorPictureLandsWhereTheViewPutsItAndIsReused) {
  clear_view_image_state();
  HttpServer server([](const HttpRequest& r) { return quarters(r, 0, 0); });
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.tiles.push_back(service_layer(server.url("/wms?SERVICE=WMS&REQUEST=GetMap&SRS=EPSG:3857&WIDTH=256&HEIGHT=256"
                                             "&BBOX={bbox-epsg-3857}&FORMAT=image/png")));
  // 10 km per pixel, the view's centre 1,000 km east and north of (0, 0).
  RenderView v{512, 512, 1, 1e6, 1e6, 1e4, 0, 0, 0};
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  EXPECT_FALSE(f->tiles_pending);
  EXPECT_TRUE(f->tile_messages.empty()) << f->tile_messages.front();
  ASSERT_EQ(server.request_count(), 1u);
  const std::string asked = server.requests()[0].path;
  // 512 px × 1.8 rounded up to 256s: 1024 a side, cells of 2^(53/4) m.
  EXPECT_EQ(query_value(asked, "width"), "1024");
  EXPECT_EQ(query_value(asked, "height"), "1024");
  expect_corner_at(f->canvas.pixmap(), 256 - 100, 256 + 100, 5, "Web Mercator");
  EXPECT_EQ(f->attributions, std::vector<std::string>{"© Testamt"});

  // A pan of a few pixels draws the same picture moved, asking for nothing.
  RenderView panned = v;
  panned.center_x += 3 * 1e4;
  auto g = render_map_settled(m, panned, false);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(server.request_count(), 1u);
  expect_corner_at(g->canvas.pixmap(), 256 - 103, 256 + 100, 5, "panned");
}

TEST(MapViewImage, ProjectedMapsAskInTheirOwnSystemOrWarp) {
  if (std::system("command -v cs2cs > /dev/null 2>&1") != 0) GTEST_SKIP() << "cs2cs not installed";
  clear_view_image_state();
  // The ArcGIS service draws in LV95 when asked: quarters around Bern's origin.
  HttpServer ags([](const HttpRequest& r) { return quarters(r, 2600000, 1200000); });
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.projection = map::ProjectionSetting::custom("EPSG:2056");
  m.tiles.push_back(service_layer(
      ags.url("/arcgis/rest/services/Karte/MapServer/export?bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=3857"
              "&size=256,256&format=png&f=image")));
  RenderView v{512, 512, 1, 2650000, 1250000, 500, 0, 0, 0};
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(f->tile_messages.empty()) << f->tile_messages.front();
  ASSERT_GE(ags.request_count(), 1u);
  EXPECT_EQ(query_value(ags.requests()[0].path, "bboxSR"), "2056");
  expect_corner_at(f->canvas.pixmap(), 256 - 100, 256 + 100, 4, "asked in LV95");

  // A Web Mercator-only WMS is warped into the LV95 map: its quarters meet at
  // the Mercator point of the same origin, which cs2cs gives.
  auto ll = render::testing::run("echo 2600000 1200000 | cs2cs -f %.10f EPSG:2056 EPSG:4326");
  double lat = 0, lon = 0;
  ASSERT_EQ(std::sscanf(ll.output.c_str(), "%lf %lf", &lat, &lon), 2) << ll.output;
  const double mx = lon * kDeg * kR, my = std::log(std::tan(std::numbers::pi / 4 + lat * kDeg / 2)) * kR;
  HttpServer wms([=](const HttpRequest& r) { return quarters(r, mx, my); });
  m.tiles[0] = service_layer(wms.url("/wms?SERVICE=WMS&REQUEST=GetMap&SRS=EPSG:3857&WIDTH=256&HEIGHT=256"
                                     "&BBOX={bbox-epsg-3857}"));
  auto g = render_map_settled(m, v, false);
  ASSERT_TRUE(g) << g.error();
  EXPECT_TRUE(g->tile_messages.empty()) << g->tile_messages.front();
  ASSERT_GE(wms.request_count(), 1u);
  EXPECT_EQ(query_value(wms.requests()[0].path, "srs"), "EPSG:3857");
  expect_corner_at(g->canvas.pixmap(), 256 - 100, 256 + 100, 4, "warped from Web Mercator");
}

TEST(MapViewImage, BelowTheLayersZoomNothingIsAsked) {
  clear_view_image_state();
  HttpServer server([](const HttpRequest& r) { return quarters(r, 0, 0); });
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  auto layer = service_layer(server.url("/wms?SRS=EPSG:3857&WIDTH=256&HEIGHT=256&BBOX={bbox-epsg-3857}"));
  layer.min_zoom = 8;
  m.tiles.push_back(layer);
  RenderView v{512, 512, 1, 0, 0, 1e4, 0, 0, 0};  // about zoom 4
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(f->tiles_pending);
}

}  // namespace map_view_image_test

// Warped map tiles: a Web Mercator map drawing a service that cuts its tiles
// (or draws its pictures) in LV95; the quarters around Bern's origin meet at
// the Mercator point cs2cs gives for it.
namespace map_view_image_test {

struct Matrix {
  const char* id;
  double res;
  uint32_t cols, rows;
};
constexpr Matrix kMatrices[] = {{"a/4000", 4000, 1, 1}, {"b/1000", 1000, 4, 3}, {"c/250", 250, 16, 10}, {"d/50", 50, 80, 50}};
constexpr double kOx = 2420000, kOy = 1350000;

std::string matrix_list() {
  std::string out;
  for (const auto& m : kMatrices) {
    if (!out.empty()) out += "~";
    out += map::url::percent_encode_set(m.id, "%|~;#{}") + "|2420000|1350000|" + std::to_string(int(m.res)) +
           "|256|256|" + std::to_string(m.cols) + "|" + std::to_string(m.rows);
  }
  return out;
}

// "/wmts/{nm}/{ncol}/{nrow}.png" in LV95, the matrix name percent-encoded.
HttpResponse lv95_tile(const HttpRequest& req, std::vector<std::string>* names) {
  char name[32] = {};
  unsigned c = 0, r = 0;
  if (std::sscanf(req.path.c_str(), "/wmts/%31[^/]/%u/%u.png", name, &c, &r) != 3) return {404, {}, "no"};
  if (names) names->push_back(name);
  std::string decoded = data::text::percent_decode(name);
  for (const auto& m : kMatrices)
    if (decoded == m.id) {
      const double span = m.res * 256;
      const double x0 = kOx + c * span, y1 = kOy - r * span;
      HttpRequest fake = req;
      fake.path = "/?bbox=" + std::to_string(x0) + "," + std::to_string(y1 - span) + "," + std::to_string(x0 + span) +
                  "," + std::to_string(y1) + "&width=256&height=256";
      return quarters(fake, 2600000, 1200000);
    }
  return {404, {}, "no matrix"};
}

std::pair<double, double> bern_mercator() {
  auto ll = render::testing::run("echo 2600000 1200000 | cs2cs -f %.10f EPSG:2056 EPSG:4326");
  double lat = 0, lon = 0;
  EXPECT_EQ(std::sscanf(ll.output.c_str(), "%lf %lf", &lat, &lon), 2) << ll.output;
  return {lon * kDeg * kR, std::log(std::tan(std::numbers::pi / 4 + lat * kDeg / 2)) * kR};
}

map::TileLayer tiled_layer(std::string url) {
  map::TileLayer t;
  t.name = "Landeskarte";
  t.url = std::move(url);
  return t;
}

TEST(MapWarpedTiles, TilesCutInLv95LandWhereCs2csPutsThem) {
  if (std::system("command -v cs2cs > /dev/null 2>&1") != 0) GTEST_SKIP() << "cs2cs not installed";
  std::vector<std::string> names;
  std::mutex names_mutex;
  HttpServer server([&](const HttpRequest& r) {
    std::lock_guard lock(names_mutex);
    return lv95_tile(r, &names);
  });
  auto [mx, my] = bern_mercator();
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.tiles.push_back(tiled_layer(server.url("/wmts/{nm}/{ncol}/{nrow}.png") +
                                "#tolvane-warp={z}/{x}/{y};crs=2056;in=5.9,45.8,10.5,47.8;tiles=" + matrix_list()));
  RenderView v{512, 512, 1, mx, my, 100, 0, 0, 0};
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  EXPECT_FALSE(f->tiles_pending);
  EXPECT_TRUE(f->tile_messages.empty()) << f->tile_messages.front();
  expect_corner_at(f->canvas.pixmap(), 256, 256, 5, "warped tiles");
  // 100 m a pixel asks the 50 m matrix, its slash sent encoded.
  std::lock_guard lock(names_mutex);
  ASSERT_FALSE(names.empty());
  for (const auto& n : names) EXPECT_EQ(n, "d%2F50");
}

TEST(MapWarpedTiles, PicturesDrawnInLv95AndTheIdentityWarp) {
  if (std::system("command -v cs2cs > /dev/null 2>&1") != 0) GTEST_SKIP() << "cs2cs not installed";
  HttpServer server([](const HttpRequest& r) { return quarters(r, 2600000, 1200000); });
  auto [mx, my] = bern_mercator();
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.tiles.push_back(tiled_layer(server.url("/wms?SERVICE=WMS&REQUEST=GetMap&SRS={ncrs}&BBOX={nbbox}&WIDTH={nw}"
                                           "&HEIGHT={nh}") +
                                "#tolvane-warp={z}/{x}/{y};crs=2056;sys=2056|e|EPSG%3A2056;map=east"));
  RenderView v{512, 512, 1, mx, my, 100, 0, 0, 0};
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(f->tile_messages.empty()) << f->tile_messages.front();
  ASSERT_GE(server.request_count(), 1u);
  EXPECT_EQ(query_value(server.requests()[0].path, "srs"), "EPSG:2056");
  expect_corner_at(f->canvas.pixmap(), 256, 256, 5, "warped pictures");

  // A warp into Web Mercator is no warp: the address before the marker is
  // fetched as it is (its box and size already filled).
  HttpServer plain([](const HttpRequest& r) { return quarters(r, 0, 0); });
  m.tiles[0] = tiled_layer(plain.url("/wms?BBOX={bbox-epsg-3857}&WIDTH=256&HEIGHT=256") +
                           "#tolvane-warp={z}/{x}/{y};crs=3857;map=east");
  RenderView world{512, 512, 1, 1e6, 1e6, 1e4, 0, 0, 0};
  auto g = render_map_settled(m, world, false);
  ASSERT_TRUE(g) << g.error();
  EXPECT_TRUE(g->tile_messages.empty()) << g->tile_messages.front();
  for (const auto& r : plain.requests()) EXPECT_EQ(r.path.find("tolvane-warp"), std::string::npos) << r.path;
  expect_corner_at(g->canvas.pixmap(), 256 - 100, 256 + 100, 5, "identity warp");
}

}  // namespace map_view_image_test

// The same services on a map drawn in LV95 itself: asked for directly in
// LV95 and painted where the map puts LV95 coordinates.
namespace map_view_image_test {

TEST(MapWarpedTiles, LayersInTheMapsOwnSystemAreAskedForInIt) {
  std::vector<std::string> names;
  std::mutex names_mutex;
  HttpServer wmts([&](const HttpRequest& r) {
    std::lock_guard lock(names_mutex);
    return lv95_tile(r, &names);
  });
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.projection = map::ProjectionSetting::custom("EPSG:2056");
  m.tiles.push_back(tiled_layer(wmts.url("/wmts/{nm}/{ncol}/{nrow}.png") +
                                "#tolvane-warp={z}/{x}/{y};crs=2056;tiles=" + matrix_list()));
  RenderView v{512, 512, 1, 2600000, 1200000, 100, 0, 0, 0};
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  EXPECT_FALSE(f->tiles_pending);
  EXPECT_TRUE(f->tile_messages.empty()) << f->tile_messages.front();
  expect_corner_at(f->canvas.pixmap(), 256, 256, 3, "LV95 tiles on an LV95 map");
  {
    std::lock_guard lock(names_mutex);
    ASSERT_FALSE(names.empty());
    // 100 m a pixel takes the first matrix of at most 125 m: 50 m, 5 x 5 tiles.
    for (const auto& n : names) EXPECT_EQ(n, "d%2F50");
    EXPECT_LE(names.size(), 25u);
  }

  // A WMS offering LV95 is asked on a grid of 2^6 x 256 m cells (100 m a pixel).
  HttpServer wms([](const HttpRequest& r) { return quarters(r, 2600000, 1200000); });
  m.tiles[0] = tiled_layer(wms.url("/wms?SRS={ncrs}&BBOX={nbbox}&WIDTH={nw}&HEIGHT={nh}") +
                           "#tolvane-warp={z}/{x}/{y};crs=21781;sys=2056|e|EPSG%3A2056;map=east");
  auto g = render_map_settled(m, v, false);
  ASSERT_TRUE(g) << g.error();
  EXPECT_TRUE(g->tile_messages.empty()) << g->tile_messages.front();
  ASSERT_GE(wms.request_count(), 1u);
  for (const auto& r : wms.requests()) {
    EXPECT_EQ(query_value(r.path, "srs"), "EPSG:2056");
    EXPECT_EQ(query_value(r.path, "width"), "256");
    double b[4];
    ASSERT_EQ(std::sscanf(query_value(r.path, "bbox").c_str(), "%lf,%lf,%lf,%lf", &b[0], &b[1], &b[2], &b[3]), 4);
    EXPECT_EQ(b[2] - b[0], 16384);
    EXPECT_EQ(std::fmod(b[0], 16384), 0);
  }
  expect_corner_at(g->canvas.pixmap(), 256, 256, 3, "LV95 pictures on an LV95 map");
}

}  // namespace map_view_image_test

namespace map_view_image_test {

// While the tiles of the fine matrix load, the coarser matrix's tile already
// in the cache stands in for them, and the frame says it is still loading.
TEST(MapWarpedTiles, CoarserTilesStandInWhileFinerOnesLoad) {
  std::atomic<bool> slow{true};
  HttpServer wmts([&](const HttpRequest& r) {
    HttpResponse a = lv95_tile(r, nullptr);
    if (slow && r.path.find("/d%2F50/") != std::string::npos) a.delay = std::chrono::milliseconds(1500);
    return a;
  });
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.projection = map::ProjectionSetting::custom("EPSG:2056");
  m.tiles.push_back(tiled_layer(wmts.url("/wmts/{nm}/{ncol}/{nrow}.png") +
                                "#tolvane-warp={z}/{x}/{y};crs=2056;tiles=" + matrix_list()));
  // 300 m a pixel: the 250 m matrix, loaded whole.
  RenderView coarse{512, 512, 1, 2600000, 1200000, 300, 0, 0, 0};
  auto f = render_map_settled(m, coarse, false);
  ASSERT_TRUE(f) << f.error();
  EXPECT_FALSE(f->tiles_pending);
  // 100 m a pixel wants the 50 m matrix, which is slow to come.
  RenderView fine{512, 512, 1, 2600000, 1200000, 100, 0, 0, 0};
  auto g = render_map(m, fine, true, false, false);
  ASSERT_TRUE(g) << g.error();
  EXPECT_TRUE(g->tiles_pending);
  expect_corner_at(g->canvas.pixmap(), 256, 256, 3, "250 m tiles standing in");
  slow = false;
}

}  // namespace map_view_image_test

namespace map_view_image_test {

// While the picture of a new view loads, the last one stays in place.
TEST(MapViewImage, TheLastPictureStaysWhileTheNextLoads) {
  clear_view_image_state();
  std::atomic<bool> slow{false};
  HttpServer server([&](const HttpRequest& r) {
    HttpResponse a = quarters(r, 0, 0);
    if (slow) a.delay = std::chrono::milliseconds(1500);
    return a;
  });
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.tiles.push_back(service_layer(server.url("/wms?SRS=EPSG:3857&WIDTH=256&HEIGHT=256&BBOX={bbox-epsg-3857}&v=last")));
  RenderView v{512, 512, 1, 1e6, 1e6, 1e4, 0, 0, 0};
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(server.request_count(), 1u);
  slow = true;
  // Half the resolution: another quarter level, a new picture on its way.
  RenderView closer{512, 512, 1, 1e6, 1e6, 5e3, 0, 0, 0};
  auto g = render_map(m, closer, true, false, false);
  ASSERT_TRUE(g) << g.error();
  EXPECT_TRUE(g->tiles_pending);
  expect_corner_at(g->canvas.pixmap(), 256 - 200, 256 + 200, 5, "the last picture");
  slow = false;
}

}  // namespace map_view_image_test
