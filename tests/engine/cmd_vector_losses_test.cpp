// What vector reads and exports leave out is said, and zipped FlatGeobuf and
// GeoParquet files open: GeoPackage rows with curved geometries, CSV exports
// of lines and polygons, and archives holding in-place formats. Fixtures are
// made at test time by GDAL (ogr2ogr), which also reads the results back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "data/formats/zip/write.hpp"
#include "tiles/http_server.hpp"
#include "engine/session.hpp"
#include "run_cli.hpp"

namespace cmd_vector_losses_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;
using tolvane::engine::testing::shell_output;

struct VectorLosses : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("tolvane-vector-losses-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  std::string file(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
  std::string slurp(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool gdal() { return std::system("command -v ogr2ogr >/dev/null 2>&1 && command -v ogrinfo >/dev/null 2>&1") == 0; }
};

bool has_notice(const Session& s, const std::string& text) {
  for (const auto& n : s.notices)
    if (n.text == text) return true;
  return false;
}

std::string all_notices(const Session& s) {
  std::string out;
  for (const auto& n : s.notices) out += n.text + "\n";
  return out;
}

// Six rows as GDAL writes them, four of them curved (which this program does
// not read): the add and the whole-table export both say 4 rows were left out.
TEST_F(VectorLosses, CurvedGeoPackageRowsAreReported) {
  if (!gdal()) GTEST_SKIP() << "the GDAL programs are not installed";
  file("curves.csv",
       "WKT,k\n"
       "\"CURVEPOLYGON(CIRCULARSTRING(0 0,1 1,2 0,1 -1,0 0))\",curvepolygon\n"
       "\"COMPOUNDCURVE((0 0,1 0),CIRCULARSTRING(1 0,2 1,3 0))\",compoundcurve\n"
       "\"CIRCULARSTRING(5 5,6 6,7 5)\",circularstring\n"
       "\"MULTISURFACE(CURVEPOLYGON(CIRCULARSTRING(10 10,11 11,12 10,11 9,10 10)))\",multisurface\n"
       "\"POINT(3 3)\",point\n"
       "\"LINESTRING(0 0,1 1)\",line\n");
  const std::string gpkg = (dir / "curves.gpkg").string();
  ASSERT_EQ(std::system(("ogr2ogr -f GPKG '" + gpkg + "' '" + (dir / "curves.csv").string() +
                         "' -nln curves -nlt GEOMETRY -a_srs EPSG:4326 >/dev/null 2>&1")
                            .c_str()),
            0);
  const std::string info = shell_output("ogrinfo -ro -so '" + gpkg + "' curves 2>&1");
  ASSERT_NE(info.find("Feature Count: 6"), std::string::npos) << info;

  Session s(Project::create("Untitled"));
  auto whole = s.run("layer.addData", {{"path", gpkg}});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ((*whole)["features"], 2);
  EXPECT_TRUE(has_notice(s, "curves: 4 rows couldn't be read and were left out")) << all_notices(s);

  // Read in place, then exported whole to a format written from the full table.
  auto in_place = s.run("layer.addData", {{"path", gpkg}, {"stream", true}, {"name", "kurven"}});
  ASSERT_TRUE(in_place) << in_place.error();
  const std::string kml = (dir / "kurven.kml").string();
  auto r = s.run("share.exportLayer", {{"layer", "kurven"}, {"path", kml}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(has_notice(s, kml + ": 4 rows couldn't be read and were left out")) << all_notices(s);
  const std::string back = shell_output("ogrinfo -ro -al -so '" + kml + "' 2>&1");
  EXPECT_NE(back.find("Feature Count: 2"), std::string::npos) << back;
}

// CSV holds points only: exporting lines or polygons to it says their shapes
// were left out (GDAL reads the attributes back); a point layer gets no such
// notice. (GDAL opens no CSV of one column, so each layer has two.)
TEST_F(VectorLosses, CsvExportOfShapesSaysTheGeometryWasLeftOut) {
  const std::string polys = file(
      "parcels.geojson",
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"a","n":1},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}}]})");
  const std::string lines = file(
      "roads.geojson",
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"b","n":2},"geometry":{"type":"LineString","coordinates":[[0,0],[2,2]]}}]})");
  const std::string points = file(
      "wells.geojson",
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"c","n":3},"geometry":{"type":"Point","coordinates":[1,2]}}]})");
  Session s(Project::create("Untitled"));
  struct Case {
    std::string path, layer, words;
  };
  const Case cases[] = {{polys, "parcels", "polygons"}, {lines, "roads", "lines"}, {points, "wells", ""}};
  for (const auto& c : cases) {
    ASSERT_TRUE(s.run("layer.addData", {{"path", c.path}}));
    const std::string csv = (dir / (c.layer + ".csv")).string();
    auto r = s.run("share.exportLayer", {{"layer", c.layer}, {"path", csv}});
    ASSERT_TRUE(r) << r.error();
    const std::string note = csv + ": the " + c.words + " of " + c.layer +
                             " were left out: CSV keeps only the attributes and the positions of points";
    EXPECT_EQ(has_notice(s, note), !c.words.empty()) << all_notices(s);
    if (gdal()) {
      const std::string back = shell_output("ogrinfo -ro -al '" + csv + "' 2>&1");
      EXPECT_NE(back.find("Feature Count: 1"), std::string::npos) << back;
      EXPECT_NE(back.find("name (String) = "), std::string::npos) << back;
    }
  }
}

// A zip holding a FlatGeobuf file (written by GDAL) and a GeoParquet file
// (written by this program's export) opens as two layers with the values
// GDAL and the source data hold.
TEST_F(VectorLosses, ZippedFlatGeobufAndGeoParquetOpen) {
  if (!gdal()) GTEST_SKIP() << "the GDAL programs are not installed";
  const std::string pts = file(
      "pts.geojson",
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":0},"geometry":{"type":"Point","coordinates":[0.5,1.5]}},{"type":"Feature","properties":{"n":1},"geometry":{"type":"Point","coordinates":[2.5,3.5]}},{"type":"Feature","properties":{"n":2},"geometry":{"type":"Point","coordinates":[4.5,5.5]}}]})");
  ASSERT_EQ(std::system(("ogr2ogr -f FlatGeobuf '" + (dir / "pts.fgb").string() + "' '" + pts + "' >/dev/null 2>&1").c_str()), 0);
  const std::string info = shell_output("ogrinfo -ro -al '" + (dir / "pts.fgb").string() + "' 2>&1");
  ASSERT_NE(info.find("POINT (4.5 5.5)"), std::string::npos) << info;

  {
    Session writer(Project::create("Untitled"));
    ASSERT_TRUE(writer.run("layer.addData", {{"path", pts}}));
    auto w = writer.run("share.exportLayer", {{"path", (dir / "rows.parquet").string()}});
    ASSERT_TRUE(w) << w.error();
  }
  auto zipped = tolvane::data::zip::write_archive({{"data/pts.fgb", slurp("pts.fgb")}, {"rows.parquet", slurp("rows.parquet")}});
  ASSERT_TRUE(zipped) << zipped.error();
  const std::string zip = file("both.zip", *zipped);

  Session s(Project::create("Untitled"));
  auto added = s.run("layer.addData", {{"path", zip}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ((*added)["features"], 6) << added->dump();
  size_t layers = 0;
  for (const auto& layer : s.active_map().layers) {
    ASSERT_EQ(layer.dataset.size(), 3u) << layer.name;
    ++layers;
    auto n = layer.dataset.field_index("n");
    ASSERT_TRUE(n) << layer.name;
    // GDAL may store FlatGeobuf features in index order: found by value.
    for (const auto& f : layer.dataset.features()) {
      const auto& p = std::get<tolvane::data::Point>(*f.geometry);
      EXPECT_EQ(f.attrs[*n].fmt(), p.x == 0.5 ? "0" : p.x == 2.5 ? "1" : "2") << layer.name;
    }
  }
  EXPECT_EQ(layers, 2u);
  for (const auto& n : s.notices) EXPECT_EQ(n.text.find("unsupported"), std::string::npos) << n.text;
}

// A FlatGeobuf file downloaded whole (its server or the caller asks so) says
// what it left out as the file read from disk does.
TEST_F(VectorLosses, DownloadedFlatGeobufSaysWhatItLeftOut) {
  if (!gdal()) GTEST_SKIP() << "the GDAL programs are not installed";
  file("arcs.csv",
       "WKT,k\n"
       "\"POINT(1 2)\",point\n"
       "\"CIRCULARSTRING(0 0,1 1,2 0)\",arc\n"
       "\"LINESTRING(0 0,1 1)\",line\n");
  const std::string fgb = (dir / "arcs.fgb").string();
  ASSERT_EQ(std::system(("ogr2ogr -f FlatGeobuf '" + fgb + "' '" + (dir / "arcs.csv").string() +
                         "' -nlt GEOMETRY -a_srs EPSG:4326 >/dev/null 2>&1")
                            .c_str()),
            0);
  ASSERT_NE(shell_output("ogrinfo -ro -so '" + fgb + "' arcs 2>&1").find("Feature Count: 3"), std::string::npos);
  const std::string bytes = slurp("arcs.fgb");
  tolvane::tiles::test::HttpServer server(
      [&](const tolvane::tiles::test::HttpRequest& r) { return tolvane::tiles::test::serve_bytes(r, bytes); });
  Session s(Project::create("Untitled"));
  auto added = s.run("layer.addUrl", {{"url", server.url("/data/arcs.fgb")}, {"whole", true}});
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(s.active_map().layers.size(), 1u);
  EXPECT_EQ(s.active_map().layers[0].dataset.size(), 2u);
  EXPECT_TRUE(has_notice(s, s.active_map().layers[0].name + ": 1 rows couldn't be read and were left out"))
      << all_notices(s);
}

}  // namespace cmd_vector_losses_test
