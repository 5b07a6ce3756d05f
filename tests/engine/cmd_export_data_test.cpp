// Layers and standalone tables exported to vector files (checked with ogrinfo
// where it is installed), and city models added with the user's "crs".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"
#include "run_cli.hpp"

namespace cmd_export_data_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;

struct ExportData : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("tolvane-export-data-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  std::string file(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
};

using tolvane::engine::testing::shell_output;

bool has_notice(const Session& s, const std::string& text) {
  for (const auto& n : s.notices)
    if (n.text == text) return true;
  return false;
}

constexpr std::string_view kLakes = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Zürichsee","surface_elevation":406},"geometry":{"type":"Polygon","coordinates":[[[8.54,47.36],[8.80,47.20],[8.83,47.23],[8.56,47.37],[8.54,47.36]],[[8.70,47.26],[8.72,47.25],[8.72,47.26],[8.70,47.26]]]}},
{"type":"Feature","properties":{"name":"Greifensee","surface_elevation":435},"geometry":{"type":"Polygon","coordinates":[[[8.66,47.35],[8.69,47.33],[8.70,47.34],[8.67,47.36],[8.66,47.35]]]}},
{"type":"Feature","properties":{"name":"ohne Form","surface_elevation":null},"geometry":null}]})";

TEST_F(ExportData, LayersToShapefileFlatGeobufAndGeoPackage) {
  const std::string lakes = file("lakes.geojson", std::string(kLakes));
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", lakes}}));
  const std::string shp = (dir / "seen.shp").string();
  auto r = s.run("share.exportLayer", {{"path", shp}, {"crs", "EPSG:2056"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["features"], 2);
  EXPECT_EQ((*r)["leftOut"], 1);
  EXPECT_EQ((*r)["crs"], "EPSG:2056");
  EXPECT_TRUE(has_notice(s, shp + ": 1 features without drawable geometry were left out"));
  EXPECT_EQ(s.notices.back().text, "Exported " + shp);
  EXPECT_TRUE(fs::exists(dir / "seen.prj"));

  const std::string fgb = (dir / "seen.fgb").string();
  auto f = s.run("share.exportLayer", {{"layer", "lakes"}, {"path", fgb}});
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ((*f)["crs"], "EPSG:4326");
  EXPECT_EQ((*f)["features"], 3);
  EXPECT_EQ((*f)["leftOut"], 0);

  auto missing = s.run("share.exportLayer", {{"layer", "lakes"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "path is required");

  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogrinfo is not installed";
  std::string info = shell_output("ogrinfo -ro -al -geom=NO '" + shp + "' 2>&1");
  EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Zürichsee"), std::string::npos) << info;
  EXPECT_NE(info.find("CH1903+ / LV95"), std::string::npos) << info;
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
  // The lake's western corner in LV95 (echo "47.36 8.54" | cs2cs -f %.3f EPSG:4326 EPSG:2056 → 2683201.890).
  std::string area = shell_output("ogrinfo -ro -q -dialect SQLite -sql \"SELECT MIN(ST_MinX(geometry)) AS x FROM seen\" '" +
                         shp + "' 2>&1");
  auto at = area.find("x (Real) = ");
  ASSERT_NE(at, std::string::npos) << area;
  EXPECT_NEAR(std::stod(area.substr(at + 11)), 2683201.890, 0.01) << area;
  std::string fgb_info = shell_output("ogrinfo -ro -al -so '" + fgb + "' 2>&1");
  EXPECT_NE(fgb_info.find("Feature Count: 3"), std::string::npos) << fgb_info;  // FlatGeobuf keeps rows without shape
}

TEST_F(ExportData, StandaloneTables) {
  const std::string csv = file("stationen.csv", "code,name\n1,Zürich HB\n2,Genève\n");
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", csv}}));
  ASSERT_EQ(s.project.tables.size(), 1u);
  const std::string out = (dir / "stationen.geojson").string();
  auto r = s.run("share.exportTable", {{"table", "stationen"}, {"path", out}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["path"], out);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Genève"), std::string::npos) << text;
  auto none = s.run("share.exportTable", {{"table", "nirgends"}, {"path", out}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no standalone table named 'nirgends'");
}

TEST_F(ExportData, CityModelTakesTheGivenCrs) {
  // A model in RD New without metadata: it can't be placed until "crs" names its system.
  const std::string model = file("blok.city.json", R"({"type":"CityJSON","version":"2.0",
"transform":{"scale":[0.001,0.001,0.001],"translate":[92000,437000,0]},
"vertices":[[0,0,0],[10000,0,0],[10000,10000,0],[0,10000,0],[0,0,9000]],
"CityObjects":{"pand":{"type":"Building","geometry":[{"type":"MultiSurface","lod":"0","boundaries":[[[0,1,2,3]]]},
  {"type":"MultiPoint","lod":"1","boundaries":[4]}]}}})");
  Session s(Project::create("Untitled"));
  auto refused = s.run("layer.addData", {{"path", model}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("it names no coordinate system"), std::string::npos) << refused.error();
  auto r = s.run("layer.addData", {{"path", model}, {"crs", "EPSG:28992"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(s.active_map().layers.size(), 2u);
  const auto& footprint = s.active_map().layers[1];
  EXPECT_EQ(footprint.name, "blok Building");
  EXPECT_EQ(footprint.dataset.features()[0].attrs[*footprint.dataset.field_index("z_max")].fmt(), "9");
  // Exported back into RD New, the footprint is the 10 m square again.
  const std::string out = (dir / "footprint.gpkg").string();
  auto e = s.run("share.exportLayer", {{"layer", "blok Building"}, {"path", out}});
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ((*e)["crs"], "EPSG:28992");
  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogrinfo is not installed";
  std::string area = shell_output("ogrinfo -ro -q -sql \"SELECT ST_Area(geom) AS a FROM \\\"blok Building\\\"\" '" + out +
                         "' 2>&1");
  auto at = area.find("a (Real) = ");
  ASSERT_NE(at, std::string::npos) << area;
  EXPECT_NEAR(std::stod(area.substr(at + 11)), 100, 0.01) << area;
}

// A number from an ogrinfo SQLite query's first row, by its column name.
std::optional<double> sql_number(const std::string& info, const std::string& column) {
  auto at = info.find(column + " (");
  if (at == std::string::npos) return std::nullopt;
  at = info.find(" = ", at);
  if (at == std::string::npos) return std::nullopt;
  return std::stod(info.substr(at + 3));
}

TEST_F(ExportData, BufferAcrossTheAntimeridianIsCutAtTheSeam) {
  Session s(Project::create("Untitled"));
  auto b = s.run("gp.bufferPoint", {{"lon", 179.95}, {"lat", -16.5}, {"distance", 100}, {"name", "Ring"}});
  ASSERT_TRUE(b) << b.error();
  // Data that really isn't longitude/latitude keeps the advice.
  tolvane::data::Dataset utm("Vermessung", tolvane::data::GeometryKind::Point, {});
  utm.push_feature(tolvane::data::Geometry{tolvane::data::Point{500000, 4000000}}, {});
  cmd::layer::add_layer(s, std::move(utm));
  struct Case {
    const char* layer;
    const char* file;
    bool advice;
  };
  for (const auto& c : {Case{"Ring", "ring.geojson", false}, Case{"Ring", "ring.gpkg", false},
                        Case{"Vermessung", "vermessung.geojson", true}}) {
    const std::string out = (dir / c.file).string();
    s.notices.clear();
    auto r = s.run("share.exportLayer", {{"layer", c.layer}, {"path", out}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(has_notice(s, out + ": the coordinates of " + c.layer +
                                " aren't longitude/latitude, so they're out of place: define its projection and "
                                "export again"),
              c.advice)
        << c.file;
  }

  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogrinfo is not installed";
  const std::string path = (dir / "ring.geojson").string();
  std::string info = shell_output("ogrinfo -ro -q -dialect SQLite -sql \"SELECT ST_NumGeometries(geometry) AS n, "
                                  "ST_MinX(geometry) AS x0, ST_MaxX(geometry) AS x1, ST_IsValid(geometry) AS ok, "
                                  "ST_Area(geometry, 1) AS a FROM ring\" '" + path + "' 2>&1");
  EXPECT_EQ(sql_number(info, "n"), 2) << "one part either side of the seam: " << info;
  EXPECT_EQ(sql_number(info, "x0"), -180) << info;
  EXPECT_EQ(sql_number(info, "x1"), 180) << info;
  EXPECT_EQ(sql_number(info, "ok"), 1) << info;
  // The whole circle still: a 128-gon inscribed in 100 km, 64 r² sin(2π/128).
  auto area = sql_number(info, "a");
  ASSERT_TRUE(area) << info;
  EXPECT_NEAR(*area / (64e10 * std::sin(2 * M_PI / 128)), 1.0, 1e-3) << info;
}

}  // namespace cmd_export_data_test
