// Web tile layers whose tiles or sources fail, served on loopback: an HTTP
// error, bodies that aren't pictures, a mix of both, a server that isn't
// there, a PMTiles archive whose leaf points at itself, and cloud-optimised
// GeoTIFFs whose header can't be read. Each failure reaches the frame's
// messages, once per layer and kind of failure, instead of a silent gap.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "map/map.hpp"
#include "map/tile_layer.hpp"
#include "render/render_view.hpp"
#include "tiles/http_server.hpp"
#include "tiles/pmtiles/format.hpp"
#include "tool_check.hpp"

using namespace tolvane;
using namespace tolvane::render;
using tolvane::tiles::test::HttpRequest;
using tolvane::tiles::test::HttpResponse;
using tolvane::tiles::test::HttpServer;

namespace map_tile_failures_test {

constexpr double kHalf = 20037508.342789244;

// A loopback port nothing listens on: bound, then closed.
uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// An archive whose root sends every tile to a leaf directory that points at
// itself: of PNG pictures, or of vector tiles with one layer "h".
std::string looping_archive(uint8_t tile_type) {
  using namespace tolvane::tiles::pmtiles;
  Directory self = {{0, 0, 0, 0}};
  auto leaf = write_directory(self);
  self[0].length = leaf.size();
  leaf = write_directory(self);
  auto root = write_directory({{0, 0, leaf.size(), 0}});
  const std::string meta = tile_type == 1 ? R"({"vector_layers":[{"id":"h"}]})" : "{}";
  PmtilesHeader h;
  h.root_offset = 127;
  h.root_length = root.size();
  h.metadata_offset = 127 + root.size();
  h.metadata_length = meta.size();
  h.leaf_offset = h.metadata_offset + meta.size();
  h.leaf_length = leaf.size();
  h.data_offset = h.leaf_offset + leaf.size();
  h.tile_type = tile_type;
  h.max_zoom = 3;
  auto hb = encode_header(h);
  std::vector<uint8_t> file(hb.begin(), hb.end());
  file.insert(file.end(), root.begin(), root.end());
  file.insert(file.end(), meta.begin(), meta.end());
  file.insert(file.end(), leaf.begin(), leaf.end());
  return render::testing::write_temp("loop" + std::to_string(tile_type) + ".pmtiles", file);
}

map::TileLayer layer(std::string name, map::TileKind kind, std::string url) {
  map::TileLayer t;
  t.name = std::move(name);
  t.kind = kind;
  t.url = std::move(url);
  t.max_zoom = 19;
  return t;
}

TEST(MapTileFailures, EachLayerAndKindOfFailureIsToldOnce) {
  const std::string garbage = std::string("\x89PNG\r\n\x1a\n", 8) + "this is not a png";
  HttpServer server([&](const HttpRequest& r) {
    HttpResponse out;
    if (r.path.starts_with("/e500/")) {
      out.status = 500;
      out.body = "boom";
    } else if (r.path.starts_with("/garbage/")) {
      out.body = garbage;
    } else if (r.path.starts_with("/mix/")) {
      // /mix/z/x/y.png: odd columns fail on the server, even ones send garbage.
      const int x = std::stoi(r.path.substr(r.path.find('/', 5) + 1));
      if (x % 2) out.status = 500;
      out.body = x % 2 ? "boom" : garbage;
    } else if (r.path == "/whole.tif") {
      out.body = std::string("II*\0", 4) + std::string(100000, '\0');  // every range answered with the whole file
    } else {
      out.status = 404;
    }
    return out;
  });
  const std::string nobody = "http://127.0.0.1:" + std::to_string(closed_port());
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.tiles.push_back(layer("Kaputt", map::TileKind::Raster, server.url("/e500/{z}/{x}/{y}.png")));
  m.tiles.push_back(layer("Müll", map::TileKind::Raster, server.url("/garbage/{z}/{x}/{y}.png")));
  m.tiles.push_back(layer("Gemischt", map::TileKind::Raster, server.url("/mix/{z}/{x}/{y}.png")));
  m.tiles.push_back(layer("Niemand", map::TileKind::Raster, nobody + "/{z}/{x}/{y}.png"));
  m.tiles.push_back(layer("Schleife", map::TileKind::Pmtiles, looping_archive(2)));
  m.tiles.push_back(layer("Vektor", map::TileKind::Pmtiles, looping_archive(1)));
  m.tiles.push_back(layer("Ganz", map::TileKind::Cog, server.url("/whole.tif")));
  m.tiles.push_back(layer("Fort", map::TileKind::Cog, nobody + "/gone.tif"));

  // The world at zoom 1 inside the view: four tiles a layer.
  RenderView v{500, 500, 1, 0, 0, 2 * kHalf / 512, 0, 0, 0};
  auto f = render_map_settled(m, v, false);
  ASSERT_TRUE(f) << f.error();
  EXPECT_FALSE(f->tiles_pending);
  std::map<std::string, std::vector<std::string>> by_layer;
  for (const auto& msg : f->tile_messages) by_layer[msg.substr(0, msg.find(':'))].push_back(msg);
  auto all = [&] {
    std::string s;
    for (const auto& msg : f->tile_messages) s += msg + "\n";
    return s;
  };
  ASSERT_EQ(by_layer["Kaputt"].size(), 1u) << all();
  EXPECT_EQ(by_layer["Kaputt"][0], "Kaputt: 4 tiles couldn't be loaded: http status: 500");
  ASSERT_EQ(by_layer["Müll"].size(), 1u) << all();
  EXPECT_TRUE(by_layer["Müll"][0].starts_with("Müll: 4 tiles couldn't be loaded: ")) << all();
  ASSERT_EQ(by_layer["Gemischt"].size(), 2u) << "two kinds of failure: " << all();
  EXPECT_EQ(by_layer["Gemischt"][0].substr(0, 36), "Gemischt: 2 tiles couldn't be loaded");
  EXPECT_EQ(by_layer["Gemischt"][1].substr(0, 36), "Gemischt: 2 tiles couldn't be loaded");
  EXPECT_NE(std::find(by_layer["Gemischt"].begin(), by_layer["Gemischt"].end(),
                      "Gemischt: 2 tiles couldn't be loaded: http status: 500"),
            by_layer["Gemischt"].end())
      << all();
  ASSERT_EQ(by_layer["Niemand"].size(), 1u) << all();
  EXPECT_TRUE(by_layer["Niemand"][0].starts_with("Niemand: 4 tiles couldn't be loaded: ")) << all();
  ASSERT_EQ(by_layer["Schleife"].size(), 1u) << all();
  EXPECT_EQ(by_layer["Schleife"][0], "Schleife: 4 tiles couldn't be loaded: PMTiles directories nested too deep");
  // Vector tiles go through the style painter (and its tile pictures) and still say so.
  ASSERT_EQ(by_layer["Vektor"].size(), 1u) << all();
  EXPECT_TRUE(by_layer["Vektor"][0].starts_with("Vektor: ")) << all();
  EXPECT_TRUE(by_layer["Vektor"][0].ends_with(" couldn't be loaded: PMTiles directories nested too deep")) << all();
  // Sources whose header can't be read are the layer's error, not an empty drawing.
  ASSERT_EQ(by_layer["Ganz"].size(), 1u) << all();
  EXPECT_NE(by_layer["Ganz"][0].find("byte-range"), std::string::npos) << all();
  ASSERT_EQ(by_layer["Fort"].size(), 1u) << all();
  EXPECT_EQ(by_layer.size(), 8u) << all();
}

}  // namespace map_tile_failures_test
