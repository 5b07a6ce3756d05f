// The web tile layer commands through the session: parameter reading and its
// refusals, placement among basemaps and overlays, the 32-layer limit, the
// listing form, changing, picking, zooming and removing; and the render
// subcommand drawing a local archive as the basemap under the data.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace cmd_tiles_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace data = tolvane::data;

TEST(CmdTiles, ParameterRefusals) {
  Session s(Project::create("Untitled"));
  struct Case {
    json params;
    const char* error;
  };
  const Case cases[] = {
      {json::object(), "url is required"},
      {{{"url", "   "}}, "url is required"},
      {json::array(), "url is required"},
      {{{"url", "https://t.example/{z}/{x}/{y}.png"}, {"kind", "jpeg"}},
       "unknown kind 'jpeg' (raster, vector, style, pmtiles or mbtiles)"},
      {{{"url", "https://t.example/{YYYY}/{z}/{x}/{y}.pmtiles"}},
       "https://t.example/{YYYY}/{z}/{x}/{y}.pmtiles: dated addresses work for raster, vector and GeoTIFF tile "
       "layers, not pmtiles"},
      {{{"url", "https://t.example/{date:YYYY-MM-DD}/{z}/{x}/{y}.png"}},
       "this address has dates: give its start (and end), or turn the time slider on first"},
      {{{"url", "https://t.example/{z}/{x}/{y}.png"}, {"bounds", {1, 2, 3}}}, "bounds must be [west, south, east, north]"},
      {{{"url", "https://t.example/{z}/{x}/{y}.png"}, {"bounds", {10, 10, 10, 20}}},
       "bounds must be a finite, ordered geographic rectangle"},
      {{{"url", "https://t.example/{z}/{x}/{y}.png"}, {"blend", "Burn"}}, "unknown blend mode 'Burn'"},
      {{{"url", "https://t.example/{z}/{x}/{y}.png"}, {"styleLayers", json::object()}},
       "styleLayers is a JSON array of MapLibre style layers"},
      {{{"url", "https://t.example/{z}/{x}/{y}.png"}, {"styleLayers", "{\"id\":\"a\"}"}},
       "style layers are a JSON array of MapLibre style layers"},
      {{{"url", "https://t.example/{z}/{x}/{y}.png"}, {"legend", "ftp://x.example/l.png"}},
       "ftp://x.example/l.png: a legend is a web address (http or https) of at most 4096 bytes"},
      {{{"url", "https://t.example/{z}/{x}/{y}.png"}, {"legend", 5}},
       "legend must be a web address, or a list of addresses and {url, minScale?, maxScale?}"},
      {{{"url", "https://t.example/{z}/{x}/{y}.png"}, {"singleImage", true}},
       "singleImage is for a layer its service draws on request (a WMS, an ArcGIS map or image service)"},
      {{{"url", "https://t.example/{z}/{x}/{y}.png"}, {"view", true}},
       "view is read from a MapLibre style's root properties; this is no style"},
  };
  for (const auto& c : cases) {
    auto r = s.run("map.addTiles", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error(), c.error) << c.params.dump();
  }
  json legends = json::array();
  for (int i = 0; i < 17; ++i) legends.push_back("https://x.example/l.png");
  EXPECT_EQ(s.run("map.addTiles", {{"url", "https://t.example/{z}/{x}/{y}.png"}, {"legend", legends}}).error(),
            "a tile layer has at most 16 legends");
  EXPECT_TRUE(s.active_map().tiles.empty());
}

TEST(CmdTiles, PlacementListingChangesAndRemoval) {
  Session s(Project::create("Untitled"));
  data::Dataset ds("Häfen", data::GeometryKind::Point, {});
  ds.push_feature(data::Geometry{data::Point{9.99, 53.55}}, {});
  cmd::layer::add_layer(s, std::move(ds));

  auto a = s.run("map.addTiles", {{"url", "https://tile.example.org/{z}/{x}/{y}.png"},
                                  {"name", "Streets"},
                                  {"minZoom", -3},
                                  {"maxZoom", 30},
                                  {"opacity", 5},
                                  {"subdomains", "abc"},
                                  {"legend", {{{"url", "https://tile.example.org/l.png"}, {"minScale", -5}}}}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, (json{{"name", "Streets"}, {"kind", "raster"}, {"index", 0}}));
  auto o = s.run("map.addTiles", {{"url", "https://labels.example.org/{z}/{x}/{y}.pbf"}, {"overlay", true}});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ((*o)["index"], 0);
  EXPECT_EQ((*o)["kind"], "vector");
  auto b = s.run("map.addTiles", {{"url", "https://relief.example.org/{z}/{x}/{y}.png"}});
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["index"], 1) << "below the overlay, above the other basemaps";

  auto list = s.run("map.tiles", json::object());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  const json& streets = (*list)[2];
  EXPECT_EQ(streets["name"], "Streets");
  EXPECT_EQ(streets["minZoom"], 0);
  EXPECT_EQ(streets["maxZoom"], 24);
  EXPECT_EQ(streets["opacity"], 1.0);
  EXPECT_EQ(streets["over"], nullptr);
  EXPECT_EQ(streets["legends"], (json{{{"url", "https://tile.example.org/l.png"}}}));
  EXPECT_EQ(streets["expanded"], false);
  EXPECT_FALSE(streets.contains("singleImage"));
  EXPECT_EQ((*list)[0]["over"], "Häfen");
  EXPECT_EQ((*list)[0]["maxZoom"], 14) << "vector layers default to 14";

  // Lookups: index wins over name; names ignore case and blanks.
  EXPECT_EQ(s.run("map.setTiles", {{"index", 1.5}}).error(), "no tile layer at that index");
  EXPECT_EQ(s.run("map.setTiles", {{"name", "nowhere"}}).error(), "no tile layer 'nowhere'");
  EXPECT_EQ(s.run("map.setTiles", json::object()).error(), "name or index is required");
  EXPECT_EQ(s.run("map.setTiles", {{"name", " STREETS "}, {"move", "up"}, {"to", 1}}).error(),
            "give move or to, not both");
  EXPECT_EQ(s.run("map.setTiles", {{"name", "Streets"}, {"hiddenLayers", {"roads"}}}).error(),
            "hiddenLayers is for vector tiles' source layers");
  auto set = s.run("map.setTiles", {{"name", " STREETS "}, {"opacity", 0.8}, {"blend", "Multiply"},
                                    {"rename", std::string(200, 'x')}, {"index", "2"}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ((*set)[2]["opacity"], 0.800000011920929);
  EXPECT_EQ((*set)[2]["blend"], "multiply");
  EXPECT_EQ((*set)[2]["name"], std::string(120, 'x'));

  // The same address and name replaces; a full list refuses a 33rd layer.
  ASSERT_TRUE(s.run("map.addTiles", {{"url", "https://relief.example.org/{z}/{x}/{y}.png"}}));
  EXPECT_EQ(s.active_map().tiles.size(), 3u);
  for (int i = 0; i < 29; ++i)
    ASSERT_TRUE(s.run("map.addTiles", {{"url", "https://t" + std::to_string(i) + ".example/{z}/{x}/{y}.png"}}));
  EXPECT_EQ(s.run("map.addTiles", {{"url", "https://last.example/{z}/{x}/{y}.png"}}).error(),
            "a map holds at most 32 tile layers");
  ASSERT_TRUE(s.run("map.addTiles", {{"url", "https://last.example/{z}/{x}/{y}.png"}, {"replace", true}}));
  EXPECT_EQ(s.active_map().tiles.size(), 2u) << "the overlay and the new basemap";

  auto pick = s.run("map.selectTiles", {{"index", 1}});
  ASSERT_TRUE(pick);
  EXPECT_EQ((*s.run("map.tiles", json::object()))[1]["selected"], true);
  EXPECT_EQ(s.run("map.zoomToTiles", {{"index", 1}}).error(),
            "last.example: a Raster tiles (XYZ) doesn't say what it covers");
  EXPECT_EQ(s.run("map.expandTiles", {{"index", 0}})->at("expanded"), true);

  auto removed = s.run("map.removeTiles", json::object());
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["removed"].size(), 2u);
  EXPECT_EQ(*s.run("map.removeTiles", json::object()), (json{{"removed", json::array()}}));
}

bool have_gdal() { return std::system("gdal_translate --version > /dev/null 2>&1") == 0; }

TEST(CmdTiles, RenderDrawsALocalArchiveUnderTheData) {
  if (!have_gdal()) GTEST_SKIP() << "GDAL programs not installed";
  tolvane::engine::testing::TempDir dir("tolvane-tiles-cli-");
  auto tif = dir.path / "green.tif", mb = dir.path / "green.mbtiles", out = dir.path / "map.png";
  // A green picture over Western Europe (10°W..20°E, 35..60°N) as PNG tiles by GDAL.
  std::string make = "gdal_create -q -of GTiff -outsize 600 600 -bands 3 -ot Byte -burn 40 -burn 170 -burn 60 "
                     "-a_srs EPSG:4326 -a_ullr -10 60 20 35 '" + tif.string() +
                     "' && gdal_translate -q -of MBTiles -co TILE_FORMAT=PNG '" + tif.string() + "' '" +
                     mb.string() + "' && gdaladdo -q -r nearest '" + mb.string() + "' 2 4 8 16";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string geojson = dir.file("ports.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Rotterdam"},"geometry":{"type":"Point","coordinates":[4.48,51.92]}},
{"type":"Feature","properties":{"name":"Marseille"},"geometry":{"type":"Point","coordinates":[5.37,43.3]}},
{"type":"Feature","properties":{"name":"Gdańsk"},"geometry":{"type":"Point","coordinates":[18.65,54.35]}}]})");
  auto r = tolvane::engine::testing::run_cli(
      {"render", geojson, out.string(), "--basemap", mb.string(), "--width", "400", "--height", "300"}, dir.path);
  ASSERT_EQ(r.code, 0) << r.err;
  std::string bytes = tolvane::engine::testing::slurp(out);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
  // Count the basemap's green and the markers' colour (neither green nor the backdrop).
  size_t green = 0;
  for (size_t i = 0; i < rgba.size(); i += 4)
    if (std::abs(rgba[i] - 40) < 4 && std::abs(rgba[i + 1] - 170) < 4 && std::abs(rgba[i + 2] - 60) < 4) ++green;
  EXPECT_GT(green, rgba.size() / 4 / 3) << "most of the view lies over the archive";
  EXPECT_LT(green, rgba.size() / 4) << "the markers and the attribution lie over it";
  // The markers are drawn over the basemap: the centre pixel of the view is
  // not green only if a marker sits there; check the marker colour appears.
  size_t orange = 0;
  for (size_t i = 0; i < rgba.size(); i += 4)
    if (rgba[i] > 200 && rgba[i + 1] > 80 && rgba[i + 1] < 180 && rgba[i + 2] < 80) ++orange;
  EXPECT_GT(orange, 20u);
}

}  // namespace cmd_tiles_test
