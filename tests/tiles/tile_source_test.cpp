// Tile layer settings: cache keys, address checks by kind, templates and
// attribution snippets.
#include <gtest/gtest.h>

#include "tiles/source/tile_source.hpp"

namespace tolvane::tiles::tile_source {
namespace {

TEST(TileSource, KeysTellEverySettingApart) {
  TileSourceSpec a;
  a.url = "https://{s}.tile.example.org/{z}/{x}/{y}.png";
  a.layers = {"ab", "c"};
  TileSourceSpec b = a;
  b.layers = {"a", "bc"};
  EXPECT_EQ(key_text(a), "Raster|https://{s}.tile.example.org/{z}/{x}/{y}.png||0|22|256|false||2:ab1:c||");
  EXPECT_NE(key_text(a), key_text(b));
  TileSourceSpec c = a;
  c.tile_size = 512;
  EXPECT_NE(key_text(a), key_text(c));
  c = a;
  c.subdomains = {"b", "a"};
  TileSourceSpec d = a;
  d.subdomains = {"a", "b"};
  EXPECT_NE(key_text(c), key_text(d));
}

TEST(TileSource, Templates) {
  TileSourceSpec s;
  s.url = "https://{s}.tiles.example.org/{z}/{x}/{y}.png";
  s.tms = true;
  EXPECT_EQ(tile_addresses(s), (std::vector<std::string>{"https://a.tiles.example.org/{z}/{x}/{-y}.png",
                                                          "https://b.tiles.example.org/{z}/{x}/{-y}.png",
                                                          "https://c.tiles.example.org/{z}/{x}/{-y}.png"}));
  s.url = "https://t.example.org/{z}/{x}/{y}.png#tolvane-warp=grid;{y}";
  s.subdomains = {"x1"};
  EXPECT_EQ(tile_addresses(s), (std::vector<std::string>{"https://t.example.org/{z}/{x}/{-y}.png#tolvane-warp=grid;{y}"}));
  EXPECT_EQ(tile_address("https://t.example.org/{z}/{x}/{-y}.png", 3, 4, 1), "https://t.example.org/3/4/6.png");
  EXPECT_EQ(tile_address("https://t.example.org/{z}/{x}/{y}.png", 12, 2200, 1343), "https://t.example.org/12/2200/1343.png");
}

TEST(TileSource, AddressChecksByKind) {
  TileSourceSpec s;
  s.kind = TileSourceKind::Pmtiles;
  s.url = "relative/world.pmtiles";
  EXPECT_EQ(check_url(s).error(), "'relative/world.pmtiles': a PMTiles file is given by its full path on this computer");
  s.url = "https://data.example.org/world.pmtiles";
  EXPECT_TRUE(check_url(s));
  s.kind = TileSourceKind::Mbtiles;
  s.url = "/data/world.pmtiles";
  EXPECT_EQ(check_url(s).error(), "'/data/world.pmtiles' isn't an .mbtiles file");
  s.kind = TileSourceKind::Raster;
  s.url = "file:///etc/{z}.png";
  EXPECT_EQ(check_url(s).error(), "file:///etc/{z}.png: only http:// and https:// addresses are fetched");
}

TEST(TileSource, AttributionText) {
  EXPECT_EQ(attribution_text("<a href=\"https://example.org\">Open Data</a>&nbsp;&amp;  more"), "Open Data & more");
  EXPECT_EQ(attribution_text("&copy; OpenStreetMap contributors > 2"), "© OpenStreetMap contributors > 2");
  EXPECT_EQ(attribution_text("&amp;lt; &amp;copy;"), "< &copy;");
  EXPECT_EQ(attribution_text("Tiles by Zürich  <a href='x'"), "Tiles by Zürich");
}

}  // namespace
}  // namespace tolvane::tiles::tile_source
