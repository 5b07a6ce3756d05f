// The project round trip and the first look at a file through the real
// program: run --data … --save, info of data and of projects, --project,
// --sample, and a failed save that leaves the old file whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace {

using nlohmann::json;
using tolvane::engine::testing::Outcome;
using tolvane::engine::testing::run_cli;
using tolvane::engine::testing::slurp;
using tolvane::engine::testing::TempDir;
namespace fs = std::filesystem;

// Rivers as lines (one in two parts) with names outside ASCII.
const char* kRivers = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Dunărea","length_km":2850,"navigable":true},
 "geometry":{"type":"LineString","coordinates":[[8.15,48.09],[16.37,48.21],[19.04,47.5],[20.46,44.82],[29.7,45.2]]}},
{"type":"Feature","properties":{"name":"Rhône","length_km":813,"navigable":false},
 "geometry":{"type":"MultiLineString","coordinates":[[[8.38,46.57],[6.14,46.2],[4.83,45.76]],[[4.83,45.76],[4.8,43.95],[4.63,43.4]]]}},
{"type":"Feature","properties":{"name":"Wisła","length_km":1047,"navigable":true},
 "geometry":{"type":"LineString","coordinates":[[18.9,49.6],[19.94,50.05],[21.01,52.23],[18.6,54.35]]}}]})";

std::string run_text(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(CliProject, SaveThenInfoAgreesWithOgrinfo) {
  TempDir dir("tolvane-cli-proj-");
  const std::string data = dir.file("rivers.geojson", kRivers);
  const std::string project = (dir.path / "rivers.tolv").string();

  Outcome saved = run_cli({"run", "--data", data, "--save", project}, dir.path);
  ASSERT_EQ(saved.code, 0) << saved.err;
  EXPECT_NE(saved.err.find("tolvane-cli: Saved " + project + "\n"), std::string::npos) << saved.err;
  ASSERT_TRUE(fs::exists(project));

  for (const std::string& input : {data, project}) {
    Outcome info = run_cli({"info", input}, dir.path);
    ASSERT_EQ(info.code, 0) << info.err;
    json j = json::parse(info.out);
    ASSERT_EQ(j["layers"].size(), 1u) << input;
    const json& l = j["layers"][0];
    EXPECT_EQ(l["name"], "rivers");
    EXPECT_EQ(l["type"], "Polyline");
    EXPECT_EQ(l["features"], 3);
    EXPECT_EQ(l["fields"], json::array({"length_km (Long)", "name (Text)", "navigable (Boolean)"}));
    // West 4.63 (Rhône mouth), south 43.4, east 29.7 (Danube delta), north 54.35 (Gdańsk).
    EXPECT_EQ(l["extent"], json::array({4.63, 43.4, 29.7, 54.35}));
    EXPECT_EQ(j["name"], input == project ? "rivers" : "Untitled");
    EXPECT_EQ(j["path"], input == project ? json(project) : json());
    EXPECT_TRUE(info.out.starts_with("{\n  \"activeLayer\": {\n"));
  }

  if (std::system("command -v ogrinfo >/dev/null 2>&1") == 0) {
    const std::string summary = run_text("ogrinfo -ro -so -al '" + data + "' 2>/dev/null");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(summary, m, std::regex(R"(Feature Count: (\d+))")));
    EXPECT_EQ(m[1], "3");
    ASSERT_TRUE(std::regex_search(
        summary, m, std::regex(R"(Extent: \(([-\d.]+), ([-\d.]+)\) - \(([-\d.]+), ([-\d.]+)\))")));
    EXPECT_DOUBLE_EQ(std::stod(m[1]), 4.63);
    EXPECT_DOUBLE_EQ(std::stod(m[2]), 43.4);
    EXPECT_DOUBLE_EQ(std::stod(m[3]), 29.7);
    EXPECT_DOUBLE_EQ(std::stod(m[4]), 54.35);
  }
}

TEST(CliProject, ReopenRenameAndSaveInPlace) {
  TempDir dir("tolvane-cli-proj-rt-");
  const std::string data = dir.file("rivers.geojson", kRivers);
  const std::string project = (dir.path / "work.tolv").string();
  ASSERT_EQ(run_cli({"run", "--data", data, "--save", project}, dir.path).code, 0);
  const std::string first = slurp(project);

  // Open and save unchanged: the same bytes.
  Outcome same = run_cli({"run", "--project", project, "--cmd", "project.save"}, dir.path);
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_NE(same.out.find("\"stripped\": 0"), std::string::npos) << same.out;
  EXPECT_EQ(slurp(project), first);

  // Save As into another name: the project takes the new file's name.
  const std::string other = (dir.path / "Donau").string();
  Outcome as = run_cli({"run", "--project", project, "--cmd", "project.saveAs={\"path\":\"" + other + "\"}",
                        "--cmd", "info.project={\"includeFields\":false}"},
                       dir.path);
  ASSERT_EQ(as.code, 0) << as.err;
  EXPECT_NE(as.out.find("\"name\": \"Donau\""), std::string::npos) << as.out;
  EXPECT_NE(as.out.find("\"unsaved\": false"), std::string::npos);
  EXPECT_TRUE(fs::exists(other + ".tolv"));

  // A missing project is refused with the system's words and exit code 1.
  Outcome missing = run_cli({"info", (dir.path / "gone.tolv").string()}, dir.path);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "tolvane-cli: project.open: " + (dir.path / "gone.tolv").string() +
                             ": No such file or directory\n");
  EXPECT_EQ(missing.out, "");
}

TEST(CliProject, FailedSaveLeavesTheOldFileWhole) {
  TempDir dir("tolvane-cli-proj-ro-");
  const std::string data = dir.file("rivers.geojson", kRivers);
  const fs::path folder = dir.path / "work";
  fs::create_directories(folder);
  const std::string project = (folder / "keep.tolv").string();
  ASSERT_EQ(run_cli({"run", "--data", data, "--save", project}, dir.path).code, 0);
  const std::string before = slurp(project);
  ASSERT_GT(before.size(), 1024u);
  // Files are limited to one 512-byte block and SIGXFSZ is ignored, so the
  // save fails with the system's error rather than ending the program.
  const std::string bin = TOLVANE_BINARY_DIR "/apps/tolvane-cli/tolvane-cli";
  const std::string cmd = "cd '" + dir.path.string() + "' && sh -c \"trap '' XFSZ; ulimit -f 1; exec '" + bin +
                          "' run --project '" + project +
                          "' --cmd 'project.rename={\\\"name\\\":\\\"Changed\\\"}' --cmd project.save\" 2>err.txt";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = slurp(dir.path / "err.txt");
  EXPECT_NE(err.find("tolvane-cli: project.save: could not save " + project + ": File too large"), std::string::npos)
      << err;
  EXPECT_EQ(slurp(project), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  // The old file still opens.
  EXPECT_EQ(run_cli({"info", project}, dir.path).code, 0);
}

TEST(CliProject, SampleOpensTheWorldAtlas) {
  TempDir dir("tolvane-cli-proj-sample-");
  Outcome r = run_cli({"run", "--sample", "--cmd", "info.project={\"includeFields\":false}"}, dir.path);
  ASSERT_EQ(r.code, 0) << r.err;
  json j = json::parse(r.out);
  EXPECT_EQ(j["name"], "World Atlas");
  EXPECT_EQ(j["maps"], json::array({"World", "China"}));
  EXPECT_EQ(j["activeMap"], "World");
  EXPECT_EQ(j["activeLayer"]["name"], "Countries");
  ASSERT_EQ(j["layers"].size(), 2u);
  EXPECT_EQ(j["layers"][1]["features"], 177);
}

}  // namespace
