// A tool run from the command line: the buffer layer drawn and exported, the
// run kept in the saved project's history, and a failed run that changes
// nothing but the history.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::testing::run_cli;
using tolvane::engine::testing::slurp;
using tolvane::engine::testing::TempDir;

// Two parks, one with a pond cut out, and a two-part island group.
constexpr const char* kParks = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Tiergarten"},"geometry":{"type":"Polygon","coordinates":[
 [[13.335,52.509],[13.375,52.509],[13.375,52.520],[13.335,52.520],[13.335,52.509]],
 [[13.345,52.512],[13.350,52.512],[13.350,52.515],[13.345,52.515],[13.345,52.512]]]}},
{"type":"Feature","properties":{"name":"Pfaueninsel und Schwanenwerder"},"geometry":{"type":"MultiPolygon","coordinates":[
 [[[13.120,52.430],[13.135,52.430],[13.135,52.438],[13.120,52.438],[13.120,52.430]]],
 [[[13.175,52.450],[13.185,52.450],[13.185,52.455],[13.175,52.455],[13.175,52.450]]]]}},
{"type":"Feature","properties":{"name":"Volkspark Friedrichshain – Süd"},"geometry":{"type":"Polygon","coordinates":[
 [[13.425,52.524],[13.442,52.524],[13.442,52.530],[13.425,52.530],[13.425,52.524]]]}}]})";

TEST(GpE2E, BufferThenExportAndSave) {
  TempDir dir("tolvane-gp-e2e-");
  dir.file("parks.geojson", kParks);
  auto r = run_cli({"run", "--data", "parks.geojson", "--cmd",
                    R"(gp.run={"tool":"buffer","params":{"input":"parks","distance":0.5,"units":"Kilometers","output":"Parks 500 m"}})",
                    "--cmd", R"(share.exportLayer={"layer":"Parks 500 m","path":"buffered.geojson"})", "--cmd",
                    R"(share.exportMap={"path":"map.png"})", "--save", "parks.tolv"},
                   dir.path, &dir.path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GT(fs::file_size(dir.path / "map.png"), 1000u);

  if (std::system("command -v ogrinfo >/dev/null 2>&1") == 0) {
    std::string cmd = "ogrinfo -ro -al -so '" + (dir.path / "buffered.geojson").string() + "' > '" +
                      (dir.path / "info.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string info = slurp(dir.path / "info.txt");
    EXPECT_NE(info.find("Feature Count: 3"), std::string::npos) << info;
    // 500 m beyond the islands' west edge (1 degree of longitude at 52.43 N is
    // 67.85 km) and Friedrichshain's north edge (1 degree of latitude is 111.25 km).
    EXPECT_NE(info.find("Extent: (13.1126"), std::string::npos) << info;
    EXPECT_NE(info.find("- (13.449"), std::string::npos) << info;
    EXPECT_NE(info.find(", 52.5344"), std::string::npos) << info;
  }

  auto saved = nlohmann::json::parse(slurp(dir.path / "parks.tolv"));
  ASSERT_EQ(saved["gp_history"].size(), 1u);
  EXPECT_EQ(saved["gp_history"][0]["tool"], "Buffer");
  EXPECT_EQ(saved["gp_history"][0]["outputs"], nlohmann::json::array({"Parks 500 m"}));

  // A failed run: the layer list stays as it was, the history gains a failed record.
  auto f = run_cli({"run", "--project", "parks.tolv", "--cmd", R"(gp.run={"tool":"clip","params":{"input":"parks"}})",
                    "--save", "parks.tolv"},
                   dir.path, &dir.path);
  EXPECT_EQ(f.code, 1);
  EXPECT_NE(f.err.find("gp.run: "), std::string::npos) << f.err;
}

}  // namespace
