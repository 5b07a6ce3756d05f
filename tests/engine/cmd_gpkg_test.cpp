// GeoPackages through layer.addData and `tolvane-cli render`: every feature
// table becomes a layer, the "layer" option picks one, and the picture shows
// them. The files are made by ogr2ogr from GeoJSON the test writes.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "map/map.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace cmd_gpkg_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;

struct TempDir : tolvane::engine::testing::TempDir {
  TempDir() : tolvane::engine::testing::TempDir("tolvane-cmd-gpkg-") {}
};

// Two tables far apart: lakes (polygons with a hole, UTM 32N) in the west
// half of the picture and towns (points) in the east.
std::string make_gpkg(const TempDir& t) {
  std::string lakes = t.file("lakes.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Bodensee"},"geometry":{"type":"Polygon","coordinates":[[[9.0,47.4],[9.8,47.4],[9.8,47.8],[9.0,47.8],[9.0,47.4]],[[9.2,47.5],[9.3,47.5],[9.3,47.6],[9.2,47.5]]]}}]})");
  std::string towns = t.file("towns.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"München"},"geometry":{"type":"Point","coordinates":[11.58,48.14]}},
{"type":"Feature","properties":{"name":"Augsburg"},"geometry":{"type":"MultiPoint","coordinates":[[10.90,48.37],[10.91,48.36]]}}]})");
  std::string db = (t.path / "south.gpkg").string();
  std::string log = (t.path / "ogr.log").string();
  EXPECT_EQ(std::system(("ogr2ogr -f GPKG '" + db + "' '" + lakes + "' -nln lakes -t_srs EPSG:32632 > " + log + " 2>&1").c_str()), 0);
  EXPECT_EQ(std::system(("ogr2ogr -f GPKG -update '" + db + "' '" + towns + "' -nln towns > " + log + " 2>&1").c_str()), 0);
  return db;
}

TEST(AddGpkg, EveryFeatureTableBecomesALayerAndTheLayerOptionPicksOne) {
  TempDir t;
  std::string db = make_gpkg(t);
  Session s(Project::create("Untitled"));
  auto r = s.run("layer.addData", {{"path", db}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["layers"].size(), 2u);
  EXPECT_EQ((*r)["features"], 3);
  ASSERT_EQ(s.active_map().layers.size(), 2u);
  EXPECT_EQ(s.active_map().layers[0].name, "towns");
  EXPECT_EQ(s.active_map().layers[1].name, "lakes");
  EXPECT_EQ(s.active_map().layers[1].dataset.size(), 1u);

  Session one(Project::create("Untitled"));
  auto r1 = one.run("layer.addData", {{"path", db}, {"layer", "TOWNS"}});
  ASSERT_TRUE(r1) << r1.error();
  ASSERT_EQ(one.active_map().layers.size(), 1u);
  EXPECT_EQ(one.active_map().layers[0].dataset.size(), 2u);
  auto missing = one.run("layer.addData", {{"path", db}, {"layer", "rivers"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), db + ": no feature table 'rivers' (tables: lakes, towns)");

  // Read in place a view at a time when asked to stream.
  Session streamed(Project::create("Untitled"));
  auto rs = streamed.run("layer.addData", {{"path", db}, {"stream", true}});
  ASSERT_TRUE(rs) << rs.error();
  EXPECT_EQ((*rs)["streamed"], true);
  auto& lake = streamed.active_map_mut().layers[1];
  tolvane::map::refresh_view_features(lake, {8.5, 47, 10, 48}, true);
  ASSERT_EQ(lake.dataset.size(), 1u);
  EXPECT_EQ(lake.dataset.features()[0].attrs[0], tolvane::data::Value("Bodensee"));
}

TEST(AddGpkg, RenderDrawsBothTables) {
  TempDir t;
  std::string db = make_gpkg(t);
  auto r = tolvane::engine::testing::run_cli({"render", db, "map.png", "--width", "400", "--height", "200"}, t.path,
                                             &t.path);
  ASSERT_EQ(r.code, 0) << r.err;
  std::string bytes = tolvane::engine::testing::slurp(t.path / "map.png");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
  // Ink (anything far from the pale backdrop) in the lake's west third and the towns' east third.
  auto ink_between = [&](uint32_t x0, uint32_t x1) {
    int n = 0;
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = x0; x < x1; ++x) {
        const uint8_t* p = &px[(size_t(y) * image.width + x) * 3];
        if (p[0] + p[1] + p[2] < 600) ++n;
      }
    return n;
  };
  EXPECT_GT(ink_between(0, image.width / 3), 100);
  EXPECT_GT(ink_between(2 * image.width / 3, image.width), 5);
}

}  // namespace cmd_gpkg_test
