#include <gtest/gtest.h>

#include <cmath>

#include "map/tile_layer.hpp"

namespace tolvane::map {
namespace {

TileLayer web(std::string url) {
  TileLayer t;
  t.url = std::move(url);
  return t;
}

TEST(TileLayerChecks, WebAddresses) {
  EXPECT_EQ(web(" https://a.org/{z}/{x}/{y}.png ").validate(), std::nullopt);
  EXPECT_EQ(web("https://a.org/x y").validate(), std::optional<std::string>("'https://a.org/x y' has spaces in it"));
  EXPECT_EQ(web("S3://bucket/t/{z}/{x}/{y}").validate(), std::nullopt);
  EXPECT_EQ(web("ftp://a.org/t").validate(),
            std::optional<std::string>("'ftp://a.org/t': tile addresses start with https://, http:// or s3://"));
  EXPECT_EQ(web("https:///t").validate(), std::optional<std::string>("'https:///t' has no host"));
  EXPECT_EQ(web("https://" + std::string(4100, 'a')).validate(), std::optional<std::string>("the address is too long"));
  EXPECT_EQ(tile_layers::host("https://user:pw@tiles.org:8080/a?b"), "tiles.org");
  // A saved storage address is checked by the address it holds.
  const std::string saved = "tolvane-s3::21:http://127.0.0.1:9000:http://127.0.0.1:9000/kacheln/{z}/{x}/{y}.pbf";
  EXPECT_EQ(web(saved).validate(), std::nullopt);
  EXPECT_EQ(tile_layers::host(saved), "127.0.0.1");
  EXPECT_EQ(web("tolvane-s3:ABC:0::s3://b/k").validate(), std::optional<std::string>("not a saved S3 address"));
}

TEST(TileLayerChecks, LocalArchivesAndUploads) {
  auto archive = [](std::string url, TileKind k = TileKind::Pmtiles) {
    TileLayer t;
    t.kind = k;
    t.url = std::move(url);
    return t.validate();
  };
  EXPECT_EQ(archive("upload:", TileKind::Mbtiles), std::optional<std::string>("an uploaded MBTiles file needs a name"));
  EXPECT_EQ(archive("upload:roads.mbtiles", TileKind::Mbtiles), std::nullopt);
  EXPECT_EQ(archive("D:\\maps\\world.PMTILES"), std::nullopt);
  EXPECT_EQ(archive("maps/world.pmtiles"),
            std::optional<std::string>("'maps/world.pmtiles': give the full path of the archive on this computer"));
  EXPECT_EQ(archive("file://D:/maps/world.pmtiles"),
            std::optional<std::string>("'D:/maps/world.pmtiles': give the full path of the archive on this computer"));
  EXPECT_EQ(archive("file:///D:/maps/world.pmtiles"), std::nullopt);
  EXPECT_EQ(archive("/maps/world.mbtiles"), std::optional<std::string>("'/maps/world.mbtiles' isn't a .pmtiles file"));
}

TEST(TileLayerChecks, ValidateTidiesWithoutRefusing) {
  TileLayer t = web("https://a.org/{z}/{x}/{y}.png");
  t.time_url = "https://a.org/" + std::string(4090, 't');
  t.time_urls = {{20, "https://a.org/2"}, {10, "https://a.org/1"}, {20, "https://a.org/dup"},
                 {NAN, "https://a.org/nan"}, {30, "ftp://x"}};
  t.max_zoom = 30;
  t.min_zoom = 25;
  t.tile_size = 1000;
  t.bounds = {{-181, -10, 10, 10}};
  t.opacity = NAN;
  t.subdomains = {"a", "b-c", "bad_one", ""};
  t.id = "My Layer (2)!";
  ASSERT_EQ(t.validate(), std::nullopt);
  EXPECT_EQ(t.time_url, std::nullopt);
  EXPECT_EQ(t.time_urls, (std::vector<TimeStep>{{10, "https://a.org/1"}, {20, "https://a.org/2"}}));
  EXPECT_EQ(t.max_zoom, 24);
  EXPECT_EQ(t.min_zoom, 24);
  EXPECT_EQ(t.tile_size, 512u);
  EXPECT_EQ(t.bounds, std::nullopt);
  EXPECT_EQ(t.opacity, 1.0f);
  EXPECT_EQ(t.subdomains, (std::vector<std::string>{"a", "b-c"}));
  EXPECT_EQ(t.id, "MyLayer2");
  EXPECT_EQ(t.name, "a.org");

  TileLayer picture = web("https://a.org/wms?bbox={bbox-epsg-3857}&width=256&height=256");
  picture.tile_size = 1000;
  picture.bounds = {{-180.5, -90.5, 180.5, 90.5}};
  ASSERT_EQ(picture.validate(), std::nullopt);
  EXPECT_EQ(picture.tile_size, 1024u);
  EXPECT_TRUE(picture.bounds.has_value());
  picture.apply_tile_size();
  EXPECT_EQ(picture.url, "https://a.org/wms?bbox={bbox-epsg-3857}&width=1024&height=1024");

  TileLayer styled = web("https://a.org/{z}/{x}/{y}.pbf");
  styled.style_layers = "[" + std::string(256 * 3, ' ');
  std::string many = "[";
  for (int i = 0; i < 257; ++i) many += i ? ",{}" : "{}";
  styled.style_layers = many + "]";
  ASSERT_EQ(styled.validate(), std::nullopt);
  EXPECT_TRUE(styled.style_layers.empty());
}

TEST(TileLayerChecks, ArchiveNamesAndKinds) {
  TileLayer t;
  t.kind = TileKind::Pmtiles;
  t.url = "/maps/world.v2.pmtiles";
  ASSERT_EQ(t.validate(), std::nullopt);
  EXPECT_EQ(t.name, "world.v2");
  EXPECT_EQ(text::keep_name_chars("My Layer (2)!", 20), "MyLayer2");
  EXPECT_EQ(text::keep_name_chars("My Layer (2)!", 3), "My");
  EXPECT_EQ(tile_layers::parse_kind(" XYZ "), TileKind::Raster);
  EXPECT_EQ(tile_layers::parse_kind(""), std::nullopt);
  EXPECT_EQ(tile_layers::kind_from_address("https://a/t/{z}/{x}/{y}.pbf?k=1"), TileKind::Vector);
  EXPECT_EQ(tile_layers::kind_from_address("https://a/styles/v1/x"), TileKind::Style);
  EXPECT_EQ(tile_layers::kind_from_address("https://a/x.tif"), TileKind::Raster);
}

}  // namespace
}  // namespace tolvane::map
