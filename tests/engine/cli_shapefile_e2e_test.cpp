// Shapefiles through the real program: drawn, and their DOS-code-page names
// shown as the right characters in labels (read back from the PDF by poppler).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../data/shapefile_bytes.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::testing::run_cli;
using tolvane::engine::testing::slurp;
using tolvane::engine::testing::TempDir;

TEST(ShapefileE2E, RendersAndLabelsInTheTablesCodePage) {
  TempDir dir("tolvane-shp-e2e-");
  using tolvane::test::Pt;
  std::vector<Pt> zurich = {{8.45, 47.32}, {8.45, 47.43}, {8.62, 47.43}, {8.62, 47.32}, {8.45, 47.32}};
  std::vector<Pt> lake = {{8.50, 47.35}, {8.52, 47.35}, {8.52, 47.37}, {8.50, 47.37}, {8.50, 47.35}};
  std::vector<Pt> geneva = {{6.10, 46.17}, {6.10, 46.23}, {6.18, 46.23}, {6.18, 46.17}, {6.10, 46.17}};
  auto set = tolvane::test::shp_set(5, {tolvane::test::parts_content(5, {zurich, lake}),
                                        tolvane::test::parts_content(5, {geneva})});
  dir.file("cities.shp", set.shp);
  dir.file("cities.shx", set.shx);
  // Language byte 0x02: DOS code page 850 (0x81 is u with diaeresis, 0x8A e with grave).
  dir.file("cities.dbf", tolvane::test::dbf_table({{"NAME", 'C', 20}}, {{"Z\x81rich"}, {"Gen\x8A" "ve"}}, 0x02));

  auto r = run_cli({"render", "cities.shp", "map.png"}, dir.path, &dir.path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GT(fs::file_size(dir.path / "map.png"), 1000u);

  auto l = run_cli({"run", "--data", "cities.shp", "--cmd", R"(labels.enable={"field":"NAME"})", "--cmd",
                    R"(share.exportMap={"path":"map.pdf"})"},
                   dir.path, &dir.path);
  ASSERT_EQ(l.code, 0) << l.err;
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext is not installed";
  std::string cmd = "pdftotext '" + (dir.path / "map.pdf").string() + "' '" + (dir.path / "map.txt").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string text = slurp(dir.path / "map.txt");
  EXPECT_NE(text.find("Zürich"), std::string::npos) << text;
  EXPECT_NE(text.find("Genève"), std::string::npos) << text;
}

// UTM numbers in a Shapefile without a .prj land in the sea off Africa until
// the layer's projection is defined.
TEST(ShapefileCommands, DefineProjectionPutsMetresInPlace) {
  TempDir dir("tolvane-shp-define-");
  // cs2cs from 10.5 E 50 N to UTM 32N: 607498.4934 5539708.7568.
  auto set = tolvane::test::shp_set(1, {tolvane::test::point_content(1, 607498.4934, 5539708.7568)});
  dir.file("wells.shp", set.shp);
  dir.file("wells.shx", set.shx);
  dir.file("wells.dbf", tolvane::test::dbf_table({{"NAME", 'C', 10}}, {{"w1"}}));
  tolvane::engine::Session s(tolvane::engine::Project::create("Untitled"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", (dir.path / "wells.shp").string()}}));
  auto bad = s.run("layer.defineProjection", {{"crs", 32632}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "crs is required");
  auto r = s.run("layer.defineProjection", {{"crs", "EPSG:32632"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["crs"], "EPSG:32632");
  const auto& layer = s.active_map().layers.front();
  auto p = std::get<tolvane::data::Point>(*layer.dataset.features()[0].geometry);
  EXPECT_NEAR(p.x, 10.5, 1e-7);
  EXPECT_NEAR(p.y, 50.0, 1e-7);
}

// A Shapefile of more than 100,000 shapes is read in place unless asked
// otherwise, and draws.
TEST(ShapefileCommands, LargeSetsAreReadInPlace) {
  TempDir dir("tolvane-shp-large-");
  ::setenv("TOLVANE_SHP_CACHE", (dir.path / "cache").c_str(), 1);
  std::vector<std::string> points;
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 100'001; ++i) {
    points.push_back(tolvane::test::point_content(1, 5.9 + 0.0001 * (i % 4000), 45.8 + 0.0001 * (i / 4000)));
    rows.push_back({std::to_string(i)});
  }
  auto set = tolvane::test::shp_set(1, points);
  dir.file("dense.shp", set.shp);
  dir.file("dense.shx", set.shx);
  dir.file("dense.dbf", tolvane::test::dbf_table({{"N", 'N', 8}}, rows));

  tolvane::engine::Session s(tolvane::engine::Project::create("Untitled"));
  auto r = s.run("layer.addData", {{"path", (dir.path / "dense.shp").string()}});
  ASSERT_TRUE(r) << r.error();
  const auto& layer = s.active_map().layers.front();
  EXPECT_TRUE(layer.source.has_value());
  EXPECT_EQ((*r)["features"], 100'001);

  tolvane::engine::Session whole(tolvane::engine::Project::create("Untitled"));
  ASSERT_TRUE(whole.run("layer.addData", {{"path", (dir.path / "dense.shp").string()}, {"stream", false}}));
  EXPECT_FALSE(whole.active_map().layers.front().source.has_value());
  EXPECT_EQ(whole.active_map().layers.front().dataset.size(), 100'001u);

  auto cli = run_cli({"render", "dense.shp", "dense.png"}, dir.path, &dir.path);
  ASSERT_EQ(cli.code, 0) << cli.err;
  EXPECT_NE(cli.err.find("read in place"), std::string::npos) << cli.err;
  ::unsetenv("TOLVANE_SHP_CACHE");
}

// A File Geodatabase folder made by GDAL draws, its names shown right.
TEST(FileGdbE2E, RendersAFolderGdalMade) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogr2ogr is not installed";
  TempDir dir("tolvane-gdb-e2e-");
  dir.file("towns.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Zürich"},"geometry":{"type":"Polygon","coordinates":[[[8.45,47.32],[8.62,47.32],[8.62,47.43],[8.45,47.43],[8.45,47.32]]]}},
{"type":"Feature","properties":{"name":"Genève"},"geometry":{"type":"Polygon","coordinates":[[[6.1,46.17],[6.18,46.17],[6.18,46.23],[6.1,46.23],[6.1,46.17]]]}}]})");
  std::string cmd = "cd '" + dir.path.string() + "' && ogr2ogr -q -f OpenFileGDB towns.gdb towns.geojson 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto r = run_cli({"render", "towns.gdb", "map.png"}, dir.path, &dir.path);
  ASSERT_EQ(r.code, 0) << r.err;
  auto l = run_cli({"run", "--data", "towns.gdb", "--cmd", R"(labels.enable={"field":"name"})", "--cmd",
                    R"(share.exportMap={"path":"map.pdf"})"},
                   dir.path, &dir.path);
  ASSERT_EQ(l.code, 0) << l.err;
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext is not installed";
  cmd = "pdftotext '" + (dir.path / "map.pdf").string() + "' '" + (dir.path / "map.txt").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string text = slurp(dir.path / "map.txt");
  EXPECT_NE(text.find("Zürich"), std::string::npos) << text;
  EXPECT_NE(text.find("Genève"), std::string::npos) << text;
}

// Formats read through GDAL become layers, one per geometry kind of a mixed layer.
TEST(GdalE2E, MapInfoTablesAddThroughGdal) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1 && command -v ogrinfo >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "the GDAL programs are not installed";
  TempDir dir("tolvane-gdal-e2e-");
  ::setenv("TOLVANE_GDAL_CACHE", (dir.path / "cache").c_str(), 1);
  dir.file("towns.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Zürich"},"geometry":{"type":"Polygon","coordinates":[[[8.45,47.32],[8.62,47.32],[8.62,47.43],[8.45,47.43],[8.45,47.32]]]}},
{"type":"Feature","properties":{"name":"Bern"},"geometry":{"type":"Point","coordinates":[7.44,46.95]}}]})");
  std::string cmd = "cd '" + dir.path.string() + "' && ogr2ogr -q -f 'MapInfo File' towns.tab towns.geojson 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  tolvane::engine::Session s(tolvane::engine::Project::create("Untitled"));
  auto r = s.run("layer.addData", {{"path", (dir.path / "towns.tab").string()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["layers"].size(), 2u);
  EXPECT_EQ((*r)["features"], 2);
  ::unsetenv("TOLVANE_GDAL_CACHE");
}

// A converted layer that reads in place keeps the file and layer it came
// from; a saved project whose cache was emptied converts it again on open.
TEST(GdalE2E, InPlaceLayersAreConvertedAgainWhenTheCacheHasGone) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1 && command -v ogrinfo >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "the GDAL programs are not installed";
  TempDir dir("tolvane-gdal-e2e-");
  const fs::path cache = dir.path / "cache";
  ::setenv("TOLVANE_GDAL_CACHE", cache.c_str(), 1);
  dir.file("lakes.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Léman"},"geometry":{"type":"Polygon","coordinates":[[[6.15,46.2],[6.95,46.2],[6.95,46.55],[6.15,46.55],[6.15,46.2]],[[6.5,46.3],[6.6,46.3],[6.6,46.4],[6.5,46.4],[6.5,46.3]]]}},
{"type":"Feature","properties":{"name":"Bodensee"},"geometry":{"type":"Polygon","coordinates":[[[9.0,47.45],[9.75,47.45],[9.75,47.8],[9.0,47.8],[9.0,47.45]]]}}]})");
  std::string cmd = "cd '" + dir.path.string() + "' && ogr2ogr -q -f 'MapInfo File' lakes.tab lakes.geojson 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  tolvane::engine::Session s(tolvane::engine::Project::create("Untitled"));
  auto r = s.run("layer.addData", {{"path", (dir.path / "lakes.tab").string()}, {"stream", true}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["streamed"], true);
  ASSERT_EQ(s.project.maps[0].layers.size(), 1u);
  const auto& added = s.project.maps[0].layers[0];
  ASSERT_TRUE(added.source && added.source->gdal);
  EXPECT_EQ(added.source->gdal->path, fs::absolute(dir.path / "lakes.tab").string());
  EXPECT_EQ(added.source->gdal->layer, "lakes");
  EXPECT_EQ(added.source->gdal->family, 2);  // polygons
  EXPECT_EQ(added.dataset.source, fs::absolute(dir.path / "lakes.tab").string());
  const std::string converted = *added.source->path;
  EXPECT_TRUE(converted.starts_with(cache.string())) << converted;
  const std::string project = (dir.path / "lakes.tolv").string();
  ASSERT_TRUE(s.run("project.saveAs", {{"path", project}}));

  fs::remove_all(cache);
  tolvane::engine::Session t(tolvane::engine::Project::create("Other"));
  auto opened = t.run("project.open", {{"path", project}});
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(t.project.maps[0].layers.size(), 1u);
  const auto& again = t.project.maps[0].layers[0];
  ASSERT_TRUE(again.source && again.source->source) << again.source->error.value_or("");
  EXPECT_TRUE(fs::exists(*again.source->path));
  EXPECT_EQ(*again.source->path, converted);  // same key: the same cache entry
  EXPECT_EQ(again.source->source->header().total, std::optional<uint64_t>(2));
  ::unsetenv("TOLVANE_GDAL_CACHE");
}

}  // namespace
