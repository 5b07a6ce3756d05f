// layer.addUrl beyond files read in place: windows of cloud-optimised
// GeoTIFFs made by gdal_translate, served by a loopback server and checked
// cell by cell against gdallocationinfo on the same file; GeoTIFFs drawn in
// place, archives as tile layers, downloads named by their bytes; and the
// address rules the command decides by.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/layer/add_url.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"
#include "temp_dir.hpp"
#include "tiles/http_server.hpp"

namespace cmd_add_url_test {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;
using tolvane::engine::testing::TempDir;
namespace web = tolvane::tiles::test;
namespace fs = std::filesystem;

bool have_gdal() { return std::system("gdal_translate --version > /dev/null 2>&1") == 0; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool has_notice(const Session& s, const std::string& text) {
  for (const auto& n : s.notices)
    if (n.text == text) return true;
  return false;
}

std::string notices(const Session& s) {
  std::string out;
  for (const auto& n : s.notices) out += n.text + "\n";
  return out;
}

// gdallocationinfo's values at georeferenced points, one process for all.
std::vector<std::string> gdal_values(const fs::path& file, const std::vector<std::pair<double, double>>& points,
                                     int overview, const fs::path& scratch) {
  {
    std::ofstream in(scratch);
    in.precision(17);
    for (auto [x, y] : points) in << x << ' ' << y << '\n';
  }
  // An overview is taken out whole first (gdal_translate -ovr counts from 0).
  fs::path source = file;
  if (overview > 0) {
    source = scratch.parent_path() / fmt::format("overview-{}.tif", overview);
    const std::string take = fmt::format("gdal_translate -q -ovr {} '{}' '{}'", overview - 1, file.string(), source.string());
    if (std::system(take.c_str()) != 0) return {};
  }
  const std::string cmd = "gdallocationinfo -valonly -geoloc '" + source.string() + "' < '" + scratch.string() + "'";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    std::string v(line);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    out.push_back(v);
  }
  pclose(p);
  return out;
}

// Every 37th cell of the window's raster against the source at the cell's centre.
void expect_cells_match_gdal(const map::Layer& layer, const fs::path& cog, int overview, const TempDir& dir) {
  ASSERT_TRUE(layer.raster && layer.raster->data);
  const auto& r = *layer.raster->data;
  std::vector<std::pair<double, double>> points;
  std::vector<float> ours;
  const uint64_t n = uint64_t{r.width} * r.height;
  for (uint64_t i = 0; i < n; i += 37) {
    const uint64_t c = i % r.width, row = i / r.width;
    points.emplace_back(r.origin_x + (double(c) + 0.5) * r.cell_width, r.origin_y + (double(row) + 0.5) * r.cell_height);
    ours.push_back(r.bands.at(0).cells[i]);
  }
  auto theirs = gdal_values(cog, points, overview, dir.path / "points.txt");
  ASSERT_EQ(theirs.size(), points.size());
  size_t checked = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    if (theirs[i] == "-9999") {
      EXPECT_TRUE(std::isnan(ours[i])) << i;
    } else {
      EXPECT_EQ(ours[i], std::stof(theirs[i])) << "cell " << i << " at " << points[i].first << ", " << points[i].second;
    }
    ++checked;
  }
  EXPECT_GT(checked, 100u);
}

struct Cogs {
  TempDir dir{"tolvane-addurl-"};
  fs::path dem, big, strips;
  std::string dem_bytes, big_bytes, strip_bytes;

  Cogs() {
    // 1200 x 800 cells of 0.001° over the Bernese Alps, Int16 heights with a
    // no-data hole; tiles of 256 and overviews of 600, 300 and 150 columns.
    dem = dir.path / "alps.tif";
    {
      std::ofstream out(dir.path / "alps.asc");
      out << "ncols 1200\nnrows 800\nxllcorner 7.0\nyllcorner 46.0\ncellsize 0.001\nNODATA_value -9999\n";
      for (int r = 0; r < 800; ++r) {
        for (int c = 0; c < 1200; ++c) {
          const bool hole = r > 300 && r < 340 && c > 500 && c < 560;
          out << (hole ? -9999 : 400 + (r * 7 + c * 3) % 3800) << (c + 1 < 1200 ? " " : "\n");
        }
      }
    }
    // 9000 x 8000 cells of a constant byte: 72 million values, small on disk.
    big = dir.path / "big.tif";
    strips = dir.path / "strips.tif";
    const std::string d = "'" + dir.path.string() + "/";
    const std::string cmd =
        "gdal_translate -q -of COG -ot Int16 -a_srs EPSG:4326 -co BLOCKSIZE=256 -co COMPRESS=DEFLATE " + d +
        "alps.asc' '" + dem.string() + "' && gdal_create -q -of GTiff -outsize 9000 8000 -bands 1 -ot Byte -burn 7 "
        "-a_srs EPSG:4326 -a_ullr 10 50 10.9 49.2 " + d + "big-plain.tif' && gdal_translate -q -of COG -co "
        "COMPRESS=DEFLATE " + d + "big-plain.tif' '" + big.string() + "' && gdal_translate -q -of GTiff -co "
        "TILED=NO -a_srs EPSG:4326 " + d + "alps.asc' '" + strips.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    dem_bytes = slurp(dem);
    big_bytes = slurp(big);
    strip_bytes = slurp(strips);
  }
};

TEST(AddUrl, AddressRules) {
  struct Ext {
    const char* address;
    std::optional<std::string> ext;
  };
  for (const auto& c : std::vector<Ext>{{"https://h.org/a/b.GeoJSON?x=1.tif", "geojson"},
                                        {"https://h.org/a/.hidden", std::nullopt},
                                        {"https://h.org/a/noext", std::nullopt},
                                        {"https://h.org", std::nullopt},
                                        {"https://h.org/a.b/c.averyverylongone", std::nullopt},
                                        {"https://h.org/a/b.t-f", std::nullopt},
                                        {"s3://bucket/dem.TIFF#frag", "tiff"}})
    EXPECT_EQ(cmd::layer::address_extension(c.address), c.ext) << c.address;
  EXPECT_TRUE(cmd::layer::is_tif_address("https://h.org/DEM.TIF?sig=a.png"));
  EXPECT_FALSE(cmd::layer::is_tif_address("https://h.org/dem.tif.png"));
  EXPECT_TRUE(cmd::layer::address_names_no_file("https://h.org/cogs/latest/"));
  EXPECT_FALSE(cmd::layer::address_names_no_file("https://h.org"));
  EXPECT_FALSE(cmd::layer::address_names_no_file("https://h.org/"));
  EXPECT_FALSE(cmd::layer::address_names_no_file("https://h.org/a/dem.tif"));

  struct Name {
    const char* address;
    const char* name;
  };
  for (const auto& c : std::vector<Name>{{"https://h.org/data/dem.tif?x=1", "dem"},
                                         {"https://h.org/ndvi_{YYYY}{MM}{DD}.tif", "ndvi"},
                                         {"https://h.org/sentinel/{YYYY}.tif", "sentinel"},
                                         {"https://h.org/{YYYY}.tif", "h.org"},
                                         {"https://h.org/cogs/", ""},
                                         {"https://h.org/höhe.tif", "höhe"}})
    EXPECT_EQ(cmd::layer::name_from_address(c.address), c.name) << c.address;

  // Downloads keep a known extension; the bytes decide for the others.
  const std::string geojson = R"({"type":"FeatureCollection","features":[]})";
  struct Download {
    const char* address;
    std::string bytes;
    std::string name;
  };
  for (const auto& c : std::vector<Download>{
           {"https://h.org/a/roads.kml?k=1", "<kml/>", "roads.kml"},
           {"https://h.org/a/roads.json", geojson, "roads.geojson"},
           {"https://h.org/a/latest/", geojson, "latest.geojson"},
           {"https://h.org/a/.json", geojson, ".json.geojson"},
           {"https://h.org/a/x:y\\z.tif", "II*", "xyz.tif"},
           {"https://h.org/", std::string("II*\0\x08\0\0\0", 8), "data.tif"}}) {
    auto n = cmd::layer::download_file_name(c.address, c.bytes);
    ASSERT_TRUE(n) << c.address << ": " << n.error();
    EXPECT_EQ(*n, c.name) << c.address;
  }
  EXPECT_EQ(cmd::layer::download_file_name("https://h.org/blob", std::string("\x01\x02\x03", 3)).error(),
            "not a data format Tarnwick reads (GeoJSON, CSV, GeoParquet, FlatGeobuf, GeoPackage, zipped Shapefiles, "
            "KML, GPX, GeoTIFF)");
}

TEST(AddUrl, ParameterErrorsComeBeforeAnyFetch) {
  const std::string a = "https://data.example.org/dem.tif";
  struct Case {
    json params;
    std::string error;
  };
  const Case cases[] = {
      {json{{"url", "  "}}, "url is required"},
      {json{{"url", a}, {"ambrelZarr", nullptr}}, "Ambrel download state is internal; use project.importAmbrel"},
      {json{{"url", a}, {"bbox", {1, 2, 3, 4}}, {"whole", true}},
       a + ": \"bbox\" reads a window of one cloud-optimised GeoTIFF with its coordinates: leave out \"as\" and "
           "\"whole\", and give a single file's address"},
      {json{{"url", "https://h.org/{YYYY}.tif"}, {"bbox", {1, 2, 3, 4}}},
       "https://h.org/{YYYY}.tif: \"bbox\" reads a window of one cloud-optimised GeoTIFF with its coordinates: leave "
       "out \"as\" and \"whole\", and give a single file's address"},
      {json{{"url", "https://h.org/roads.geojson"}, {"bbox", {1, 2, 3, 4}}},
       "https://h.org/roads.geojson: \"bbox\" reads a window of a cloud-optimised GeoTIFF, and this address names a "
       ".geojson file: leave out \"bbox\" (or give \"cog\": true for a GeoTIFF by another name)"},
      {json{{"url", a}, {"bbox", {1, 2, 3, 4}}, {"crs", "EPSG:4326"}, {"x", nullptr}, {"dates", {"2020-01-01"}}},
       a + ": a window (\"bbox\") doesn't read crs, dates: leave it out"},
      {json{{"url", a}, {"cellSize", 30}}, a + ": \"cellSize\" goes with \"bbox\": give a box, or leave it out"},
      {json{{"url", a}, {"bbox", {10, 40, 10, 41}}}, a + ": bbox is [west, south, east, north] in degrees, or \"view\""},
      {json{{"url", a}, {"bbox", {10, 40, 11}}}, a + ": bbox is [west, south, east, north] in degrees, or \"view\""},
      {json{{"url", a}, {"bbox", {-181, 40, 11, 41}}}, a + ": bbox is [west, south, east, north] in degrees, or \"view\""},
      {json{{"url", a}, {"bbox", "here"}}, a + ": bbox is [west, south, east, north] in degrees, or \"view\""},
      {json{{"url", a}, {"bbox", {10, 40, 11, 41}}, {"cellSize", 0}}, a + ": cellSize is a size above 0"},
      {json{{"url", a}, {"bbox", {10, 40, 11, 41}}, {"cellSize", -5}}, a + ": cellSize is a size above 0"},
      {json{{"url", a}, {"bbox", {10, 40, 11, 41}}, {"cellSize", "30"}}, a + ": cellSize is a size above 0"},
      {json{{"url", "https://h.org/a.pmtiles"}, {"as", "scan"}},
       "https://h.org/a.pmtiles: a PMTiles archive is tiles, not a picture: it can't be opened as a scan"},
      {json{{"url", "https://h.org/{YYYY}.png"}},
       "https://h.org/{YYYY}.png: dated addresses work for cloud-optimised GeoTIFFs on the web (http, https) here, and "
       "for tile layers (map.addTiles)"},
      {json{{"url", "https://h.org/a.fgb"}, {"as", "scan"}}, "https://h.org/a.fgb: \"as\": \"scan\" opens a TIFF, PNG or JPEG"},
  };
  Session s(Project::create("Untitled"));
  for (const auto& c : cases) {
    auto r = s.run("layer.addUrl", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error(), c.error) << c.params.dump();
  }
  // A view that spans more than the world refuses "view".
  s.viewport_width = 2000;
  s.active_map_mut().camera.res = 40075016.0 / 2000 * 1.2;
  auto view = s.run("layer.addUrl", {{"url", a}, {"bbox", "VIEW"}});
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), a + ": the view reaches past 180° of longitude; give bbox");
  EXPECT_TRUE(s.active_map().layers.empty());
  EXPECT_TRUE(s.active_map().tiles.empty());
}

TEST(AddUrl, WindowsOfACloudOptimisedGeoTiffMatchGdal) {
  if (!have_gdal()) GTEST_SKIP() << "GDAL programs not installed";
  Cogs f;
  web::HttpServer server([&](const web::HttpRequest& r) {
    if (r.path.starts_with("/none/")) return web::HttpResponse{404, {}, "<html><title>Not Found</title></html>"};
    return web::serve_bytes(r, r.path.starts_with("/big") ? f.big_bytes : f.dem_bytes);
  });
  const std::string url = server.url("/cogs/alps.tif");
  Session s(Project::create("Untitled"));

  // Full resolution: 200 x 150 cells, every sampled value as GDAL reads it.
  auto r = s.run("layer.addUrl", {{"url", url}, {"bbox", {7.1, 46.3, 7.3, 46.45}}, {"name", " Grindelwald "}});
  ASSERT_TRUE(r) << r.error();
  const auto& w = (*r)["window"];
  EXPECT_EQ(w["level"], 0);
  EXPECT_NEAR(w["cellSize"].get<double>(), 111.32, 1e-6);
  EXPECT_NEAR(w["columns"][0].get<double>(), 100, 1);
  EXPECT_NEAR(w["columns"][1].get<double>(), 300, 1);
  EXPECT_NEAR(w["rows"][0].get<double>(), 350, 1);
  EXPECT_NEAR(w["rows"][1].get<double>(), 500, 1);
  EXPECT_FALSE(r->contains("zoomed"));
  ASSERT_EQ(s.active_map().layers.size(), 1u);
  const map::Layer& full = s.active_map().layers[0];
  EXPECT_EQ(full.name, "Grindelwald");
  ASSERT_TRUE(full.raster && full.raster->embedded);
  EXPECT_EQ(full.raster->file_name, "Grindelwald.tif");
  expect_cells_match_gdal(full, f.dem, 0, f.dir);
  const auto cols = w["columns"][1].get<int>() - w["columns"][0].get<int>();
  const auto rows = w["rows"][1].get<int>() - w["rows"][0].get<int>();
  EXPECT_TRUE(has_notice(s, fmt::format("Grindelwald: a {} × {} window of the full image, cells of 111.3 m, read by "
                                        "range from its address",
                                        cols, rows)))
      << notices(s);
  // The kept GeoTIFF reads back as the same cells (what a reopened project shows).
  const fs::path kept = f.dir.path / "kept.tif";
  std::ofstream(kept, std::ios::binary)
      .write(reinterpret_cast<const char*>(full.raster->embedded->data()), std::streamsize(full.raster->embedded->size()));
  expect_cells_match_gdal(full, kept, 0, f.dir);

  // 250 m cells: the first overview (222.6 m); the hole is no value there too.
  auto o = s.run("layer.addUrl", {{"url", url}, {"bbox", {7.4, 46.1, 7.7, 46.5}}, {"cellSize", 250}, {"zoom", true}, {"name", "Lauterbrunnen"}});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ((*o)["window"]["level"], 1);
  EXPECT_EQ((*o)["zoomed"], true);
  expect_cells_match_gdal(s.active_map().layers[0], f.dem, 1, f.dir);
  EXPECT_NE(notices(s).find("window of overview 1 of 3, cells of 222.6 m"), std::string::npos) << notices(s);

  // A box past the file on every side reads the whole level and says so;
  // a cell size finer than the file's reads the full image.
  s.notices.clear();
  auto all = s.run("layer.addUrl", {{"url", url}, {"bbox", {6, 45, 9, 47}}, {"cellSize", 50}, {"name", "alps"}});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ((*all)["window"]["columns"], json::array({0, 1200}));
  EXPECT_EQ((*all)["window"]["rows"], json::array({0, 800}));
  EXPECT_TRUE(has_notice(s, "alps: the box reaches past the file's west, east, south, north edge(s): the window is "
                            "cut to the file"))
      << notices(s);
  EXPECT_TRUE(has_notice(s, "alps: cellSize 50 is finer than the file's finest cells (111.3 m): the full image is read"))
      << notices(s);
  expect_cells_match_gdal(s.active_map().layers[0], f.dem, 0, f.dir);

  // Errors name the address; the project is left as it was.
  const size_t layers = s.active_map().layers.size();
  struct Case {
    json params;
    std::string error;
  };
  const std::string big = server.url("/big/big.tif");
  const Case cases[] = {
      {json{{"url", url}, {"bbox", {20, 46, 21, 47}}}, url + ": the box is outside the file"},
      {json{{"url", big}, {"bbox", {9.9, 49.1, 11, 51}}},
       big + ": the window is 9000 × 8000 cells of 11.1 m, 1 band(s); a window holds 64000000 values at most: take "
             "\"cellSize\": 23 or more, or a smaller box"},
      {json{{"url", server.url("/none/missing")}, {"bbox", {7, 46, 8, 47}}, {"cog", true}}, ""},
  };
  for (const auto& c : cases) {
    auto e = s.run("layer.addUrl", c.params);
    ASSERT_FALSE(e) << c.params.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(e.error(), c.error);
    }
    EXPECT_TRUE(e.error().starts_with(c.params["url"].get<std::string>() + ": ")) << e.error();
  }
  EXPECT_EQ(s.active_map().layers.size(), layers);
}

TEST(AddUrl, GeoTiffsInPlaceArchivesAndDownloads) {
  if (!have_gdal()) GTEST_SKIP() << "GDAL programs not installed";
  Cogs f;
  const std::string geojson =
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"Jungfraujoch"},)"
      R"("geometry":{"type":"Point","coordinates":[7.985,46.547]}}]})";
  web::HttpServer server([&](const web::HttpRequest& r) {
    if (r.path.starts_with("/strips")) return web::serve_bytes(r, f.strip_bytes);
    if (r.path.starts_with("/huts/")) return web::serve_bytes(r, geojson);
    return web::serve_bytes(r, f.dem_bytes);
  });
  Session s(Project::create("Untitled"));

  // A cloud-optimised GeoTIFF is drawn in place: a tile layer, the view on it.
  auto cog = s.run("layer.addUrl", {{"url", server.url("/cogs/alps.tif")}});
  ASSERT_TRUE(cog) << cog.error();
  EXPECT_EQ((*cog)["kind"], "cog");
  EXPECT_EQ((*cog)["name"], "alps");
  EXPECT_EQ((*cog)["inPlace"], true);
  ASSERT_EQ((*cog)["bounds"].size(), 4u);
  EXPECT_NEAR((*cog)["bounds"][0].get<double>(), 7.0, 1e-9);
  EXPECT_NEAR((*cog)["bounds"][3].get<double>(), 46.8, 1e-9);
  ASSERT_EQ(s.active_map().tiles.size(), 1u);
  EXPECT_EQ(s.active_map().tiles[0].kind, map::TileKind::Cog);
  // Its display settings live in the address's fragment; the header read for
  // it checks the bands (the DEM has one).
  const std::string alps = server.url("/cogs/alps.tif");
  auto set = [&](json p) {
    p["name"] = "alps";
    return s.run("map.setTiles", p);
  };
  auto first = set({{"bands", json::array({1})}, {"range", {-50, 3000.5}}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(s.active_map().tiles[0].url, alps + "#bands=1&range=-50,3000.5");
  ASSERT_TRUE(set({{"range", nullptr}, {"dequantize", "aef"}}));
  EXPECT_EQ(s.active_map().tiles[0].url, alps + "#bands=1&dequantize=aef");
  ASSERT_TRUE(set({{"bands", json::array()}, {"dequantize", "none"}}));
  EXPECT_EQ(s.active_map().tiles[0].url, alps);
  const std::pair<json, std::string> refused[] = {
      {{{"bands", json::array({2})}}, "the GeoTIFF has 1 bands, not 2"},
      {{{"bands", json::array({0})}}, "bands is [red, green, blue] or [band], each from 1"},
      {{{"bands", {1, 1}}}, "bands is [red, green, blue] or [band], each from 1"},
      {{{"bands", json::array({1.5})}}, "bands is [red, green, blue] or [band], each from 1"},
      {{{"range", {5, 5}}}, "range is [low, high], low below high"},
      {{{"range", {0, 1e39}}}, "range is [low, high], low below high"},
      {{{"dequantize", "AEF"}}, "unknown dequantize 'AEF' (aef or none)"},
  };
  for (const auto& [p, want] : refused) {
    auto r = set(p);
    ASSERT_FALSE(r) << p.dump();
    EXPECT_EQ(r.error(), want) << p.dump();
  }
  EXPECT_EQ(s.active_map().tiles[0].url, alps);
  ASSERT_TRUE(s.run("map.addTiles", {{"url", "https://t.example/{z}/{x}/{y}.png"}, {"name", "Streets"}}));
  EXPECT_EQ(s.run("map.setTiles", {{"name", "Streets"}, {"bands", json::array({1})}}).error(),
            "bands, range and dequantize are for a cloud-optimised GeoTIFF's layer");
  ASSERT_TRUE(s.run("map.removeTiles", {{"name", "Streets"}}));
  // The same file by an address without a file name is probed and found so.
  auto probed = s.run("layer.addUrl", {{"url", server.url("/cogs/latest")}, {"name", "latest"}});
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ((*probed)["kind"], "cog");

  // A GeoTIFF in strips is downloaded whole and becomes a raster layer.
  auto strips = s.run("layer.addUrl", {{"url", server.url("/strips/alps.tif")}, {"name", "strips"}});
  ASSERT_TRUE(strips) << strips.error();
  EXPECT_EQ((*strips)["width"], 1200);
  ASSERT_TRUE(s.active_map().layers.at(0).raster);
  EXPECT_EQ(s.active_map().layers.at(0).raster->file_name, "alps.tif");

  // GeoJSON under a folder-like address takes its kind from its bytes.
  auto huts = s.run("layer.addUrl", {{"url", server.url("/huts/latest")}});
  ASSERT_TRUE(huts) << huts.error();
  EXPECT_EQ(s.active_map().layers.at(0).name, "latest");
  EXPECT_EQ(s.active_map().layers.at(0).dataset.size(), 1u);

  // A PMTiles address becomes a tile layer without fetching anything.
  const size_t before = server.request_count();
  auto pm = s.run("layer.addUrl", {{"url", "https://tiles.example.org/BASE.PMTILES?v=2"}, {"name", "base"}});
  ASSERT_TRUE(pm) << pm.error();
  EXPECT_EQ((*pm)["kind"], "pmtiles");
  EXPECT_EQ(s.active_map().tiles.at(0).name, "base");
  EXPECT_EQ(server.request_count(), before);
}

}  // namespace cmd_add_url_test
