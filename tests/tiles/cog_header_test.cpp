// Headers of cloud-optimised GeoTIFFs made by GDAL, read in place by byte
// ranges from a loopback server and checked against gdalinfo.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "http_server.hpp"
#include "tiles/cog/header.hpp"
#include "tiles/cog/tiles.hpp"
#include "tiles/cache/tile_cache.hpp"
#include "tiles/cog/map_tile.hpp"
#include "tiles/cog/ranges.hpp"
#include <cmath>
#include <thread>

namespace tolvane::tiles::cog {
namespace {

bool have_gdal() { return std::system("gdal_translate --version > /dev/null 2>&1") == 0; }

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(CogHeader, GdalCogsReadInPlace) {
  if (!have_gdal()) GTEST_SKIP() << "GDAL programs not installed";
  auto dir = std::filesystem::temp_directory_path() / ("tolvane-cog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto plain = dir / "plain.tif", cog = dir / "dem.tif";
  // 1200 × 900 cells of 20 m in UTM 32N near Lucerne, with three overviews.
  ASSERT_EQ(std::system(("gdal_create -q -of GTiff -outsize 1200 900 -bands 1 -ot UInt16 -burn 700 -a_srs EPSG:32632 "
                         "-a_ullr 440000 5200000 464000 5182000 -co TILED=NO '" + plain.string() +
                         "' && gdal_translate -q -of COG -co BLOCKSIZE=256 -co COMPRESS=DEFLATE '" + plain.string() +
                         "' '" + cog.string() + "'")
                            .c_str()),
            0);
  auto info = nlohmann::json::parse(run("gdalinfo -json '" + cog.string() + "'"));
  const std::string cog_bytes = slurp(cog), plain_bytes = slurp(plain);
  test::HttpServer server([&](const test::HttpRequest& r) {
    if (r.path == "/plain.tif") return test::serve_bytes(r, plain_bytes);
    if (r.path == "/page.tif") {
      test::HttpResponse res;
      res.body = "<html>nothing here</html>";
      return res;
    }
    return test::serve_bytes(r, cog_bytes);
  });
  std::string url = server.url("/data/dem.tif?v=1");

  // Two requests before the first read ends share it.
  std::atomic<int> answers{0};
  request_header(url, [&](std::expected<SharedHeader, std::string>) { ++answers; });
  auto header = fetch_info_blocking(url);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(answers.load(), 1);
  const auto& h = **header;
  ASSERT_EQ(h.info.levels.size(), 1 + info["bands"][0]["overviews"].size());
  EXPECT_EQ(h.info.levels[0].width, info["size"][0].get<uint32_t>());
  EXPECT_EQ(h.info.levels[0].height, info["size"][1].get<uint32_t>());
  EXPECT_EQ(h.info.levels[1].width, info["bands"][0]["overviews"][0]["size"][0].get<uint32_t>());
  EXPECT_EQ(h.info.data_type, "UInt16");
  double west = 180, east = -180, south = 90, north = -90;
  for (const auto& c : info["wgs84Extent"]["coordinates"][0]) {
    west = std::min(west, c[0].get<double>()), east = std::max(east, c[0].get<double>());
    south = std::min(south, c[1].get<double>()), north = std::max(north, c[1].get<double>());
  }
  EXPECT_NEAR(h.lon_lat_bounds[0], west, 1e-4);
  EXPECT_NEAR(h.lon_lat_bounds[1], south, 1e-4);
  EXPECT_NEAR(h.lon_lat_bounds[2], east, 1e-4);
  EXPECT_NEAR(h.lon_lat_bounds[3], north, 1e-4);
  // About 20 m cells at 47°N: one cell per screen pixel near zoom 13.
  EXPECT_EQ(h.max_zoom, 13);
  size_t openings = 0;
  for (auto& r : server.requests()) openings += r.headers["range"] == "bytes=0-65535";
  EXPECT_EQ(openings, 1u);
  EXPECT_TRUE(*open_blocking(url));

  auto strips = open_blocking(server.url("/plain.tif"));
  ASSERT_TRUE(strips) << strips.error();
  EXPECT_FALSE(*strips);
  auto page = fetch_info_blocking(server.url("/page.tif"));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), server.url("/page.tif") + ": not a GeoTIFF");

  EXPECT_EQ(wait_for_header("http://169.254.169.254/x.tif", std::chrono::seconds(5), "a minute").error(),
            "http://169.254.169.254/x.tif: that address is never fetched");
  std::string got;
  read_range(url, 0, kMaxCogRange + 1, [&](std::expected<remote::Bytes, std::string> r) { got = r.error(); });
  EXPECT_EQ(got, "16777217 bytes is too large to read from a GeoTIFF");
  std::filesystem::remove_all(dir);
}

// A window read in place against the same window written by gdal_translate.
TEST(CogWindow, ValuesMatchGdal) {
  if (!have_gdal()) GTEST_SKIP() << "GDAL programs not installed";
  auto dir = std::filesystem::temp_directory_path() / ("tolvane-cogwin-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto asc = dir / "dem.asc", cog = dir / "dem.tif", win = dir / "win.asc";
  {
    // 700 × 500 cells of a sloping surface with a no-data hole, in Swiss LV95.
    std::ofstream out(asc);
    out << "ncols 700\nnrows 500\nxllcorner 2600000\nyllcorner 1190000\ncellsize 10\nNODATA_value -9999\n";
    for (int r = 0; r < 500; ++r) {
      for (int c = 0; c < 700; ++c) {
        bool hole = r > 200 && r < 220 && c > 300 && c < 330;
        out << (hole ? -9999.0 : 400.0 + r * 0.5 + c * 0.25) << (c + 1 < 700 ? " " : "\n");
      }
    }
  }
  ASSERT_EQ(std::system(("gdal_translate -q -a_srs EPSG:2056 -ot Float32 -of COG -co BLOCKSIZE=256 -co COMPRESS=DEFLATE '" +
                         asc.string() + "' '" + cog.string() + "' && gdal_translate -q -of AAIGrid -srcwin 250 150 300 120 '" +
                         cog.string() + "' '" + win.string() + "'")
                            .c_str()),
            0);
  const std::string bytes = slurp(cog);
  test::HttpServer server([&](const test::HttpRequest& r) { return test::serve_bytes(r, bytes); });
  std::string url = server.url("/dem.tif");
  auto header = fetch_info_blocking(url);
  ASSERT_TRUE(header) << header.error();
  auto w = read_window(*header, url + "#bands=1", 0, 0, 250, 550, 150, 270);
  ASSERT_TRUE(w) << w.error();
  ASSERT_EQ(w->values.size(), 300u * 120u);
  std::ifstream ref(win);
  std::string word;
  for (int i = 0; i < 12; ++i) ref >> word;  // six header pairs
  size_t nan = 0;
  for (size_t i = 0; i < w->values.size(); ++i) {
    double want;
    ref >> want;
    if (want == -9999) {
      EXPECT_TRUE(std::isnan(w->values[i])) << i;
      ++nan;
    } else {
      ASSERT_NEAR(w->values[i], want, 1e-3) << i;
    }
  }
  EXPECT_EQ(nan, 19u * 29u);
  size_t before = server.request_count();
  // A second read of the same tiles comes from the tile cache.
  ASSERT_TRUE(read_window(*header, url, 0, 0, 250, 550, 150, 270));
  EXPECT_EQ(server.request_count(), before);
  // Partly right of the level: the columns past it stay empty.
  auto edge = read_window(*header, url, 0, 0, 690, 710, 0, 2);
  ASSERT_TRUE(edge);
  EXPECT_FALSE(std::isnan(edge->values[9]));
  EXPECT_TRUE(std::isnan(edge->values[10]));
  EXPECT_EQ(read_window(*header, url, 0, 1, 0, 1, 0, 1).error(), "the file has 1 band(s)");
  EXPECT_EQ(read_window(*header, url, 9, 0, 0, 1, 0, 1).error(), "no such overview");
  EXPECT_EQ(read_window(*header, url, 0, 0, 0, 8001, 0, 8000).error(),
            "a window of 8001 × 8000 values; one read takes 64000000 at most");
  EXPECT_TRUE(read_window(*header, url, 0, 0, 5, 1, 0, 10)->values.empty());

  // The same file as web map tiles, stretched over a fixed range.
  auto tile = [&](const std::string& address) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    TileState s = TileCache::request(address, TileKind::Picture);
    while (std::holds_alternative<TilePending>(s) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      s = TileCache::request(address, TileKind::Picture);
    }
    return s;
  };
  // Zoom 14 tile 8532/5770 lies inside the file, south of Bern.
  const int z = 14, tx = 8532, ty = 5770;
  auto painted = tile("cog:14/8532/5770@" + url + "#range=400,800");
  ASSERT_FALSE(std::holds_alternative<TilePending>(painted));
  ASSERT_TRUE(std::holds_alternative<TileReady>(painted)) << std::get<TileFailed>(painted).message;
  const auto& pic = std::get<Picture>(*std::get<TileReady>(painted).payload);
  ASSERT_EQ(pic.width, 256u);
  // A pixel's grey is its cell's value stretched over 400..800; gdallocationinfo reads the cell.
  for (auto [col, row] : {std::pair{128, 128}, std::pair{30, 200}}) {
    double mx = (tx + (col + 0.5) / 256.0) * 40075016.68557849 / (1 << z) - 20037508.342789244;
    double my = 20037508.342789244 - (ty + (row + 0.5) / 256.0) * 40075016.68557849 / (1 << z);
    double lon = mx / 6378137.0 * 180 / M_PI, lat = (2 * std::atan(std::exp(my / 6378137.0)) - M_PI / 2) * 180 / M_PI;
    std::string v = run(fmt::format("gdallocationinfo -valonly -wgs84 '{}' {:.9f} {:.9f}", cog.string(), lon, lat));
    ASSERT_FALSE(v.empty());
    double want = std::clamp((std::stod(v) - 400) / 400 * 255, 0.0, 255.0);
    const uint8_t* p = pic.pixels.data() + (size_t(row) * 256 + col) * 4;
    EXPECT_EQ(p[3], 255);
    EXPECT_NEAR(p[0], want, 1.0) << col << "," << row;
  }
  auto outside = tile("cog:14/0/0@" + url);
  ASSERT_TRUE(std::holds_alternative<TileReady>(outside));
  EXPECT_TRUE(std::holds_alternative<Empty>(*std::get<TileReady>(outside).payload));
  auto bad = tile("cog:31/0/0@" + url);
  ASSERT_TRUE(std::holds_alternative<TileFailed>(bad));
  EXPECT_EQ(std::get<TileFailed>(bad).message, "cog:31/0/0@" + url + ": not a COG tile address");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolvane::tiles::cog
