// A tool run end to end with the stand-in runner, and the reading back of
// what a runner leaves in its folder: layers, tables, rasters, text reports,
// result values and the messages that stand in for what can't be read.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "ambrel/fake_runner.hpp"
#include "ambrel/provider.hpp"
#include "ambrel/run.hpp"
#include "analysis/registry.hpp"
#include "data/crs/epsg.hpp"

namespace {

using namespace tolvane::ambrel;
using nlohmann::json;
namespace data = tolvane::data;
namespace fs = std::filesystem;
using Kind = tolvane::analysis::OutputItem::Kind;

size_t work_folders() {
  size_t n = 0;
  std::string prefix = "tolvane-gp-" + std::to_string(::getpid()) + "-";
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().starts_with(prefix)) ++n;
  return n;
}

struct RunTool : ::testing::Test {
  fake::Scratch dir{"tolvane-ambrel-run-"};
  fake::Provider provider;
  void SetUp() override {
    fake::reset_runner();
    ASSERT_TRUE(check_runner(fake::write_program(dir.path / "ambrel", fake::fake_runner_script())));
    tools = list_tools();
  }
  void TearDown() override { fake::reset_runner(); }
  const tolvane::analysis::ToolSpec& tool(const std::string& id) {
    for (const auto& t : tools)
      if (t.id == "ambrel:" + id) return t;
    throw std::runtime_error("no tool " + id);
  }
  std::vector<tolvane::analysis::ToolSpec> tools;
};

TEST_F(RunTool, ShiftedFeaturesComeBackInLongitudeLatitudeWithTheRunnersMessages) {
  // Kantonshauptorte around 8° E: UTM zone 32 north; one point far outside it.
  data::Dataset ds("Hauptorte", data::GeometryKind::Point, {{"name", data::FieldType::Text, std::nullopt}});
  const std::pair<const char*, std::pair<double, double>> places[] = {
      {"Bern", {7.4474, 46.9480}}, {"Sion", {7.3606, 46.2331}}, {"Chur", {9.5320, 46.8499}}};
  for (const auto& [name, xy] : places) ds.push_feature(data::Geometry{data::Point{xy.first, xy.second}}, {data::Value(name)});
  provider.layers.emplace("Hauptorte", std::move(ds));
  auto out = run_tool(tool("shift"), provider, json{{"input", "Hauptorte"}, {"distance", 0}});
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->output.items.size(), 1u);
  const auto& item = out->output.items[0];
  EXPECT_EQ(item.kind, Kind::Layer);
  EXPECT_EQ(item.dataset.name, "Shift Features");
  ASSERT_EQ(item.dataset.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& p = std::get<data::Point>(*item.dataset.features()[i].geometry);
    EXPECT_NEAR(p.x, places[i].second.first, 1e-9);
    EXPECT_NEAR(p.y, places[i].second.second, 1e-9);
  }
  // 45 progress lines keep 40; the result object's output path says nothing.
  ASSERT_EQ(out->messages.size(), 41u);
  EXPECT_EQ(out->messages[0], "step 1 of 45");
  EXPECT_EQ(out->messages[39], "step 40 of 45");
  EXPECT_EQ(out->messages[40], "Mean: 3.5");
  EXPECT_EQ(work_folders(), 0u);
}

TEST_F(RunTool, ReportsRastersAndFailures) {
  auto report = run_tool(tool("report"), provider, json::object());
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->output.items.empty());
  EXPECT_EQ(report->messages, (std::vector<std::string>{"Report:\nTotal 12\nZürich &gt; Genève"}));

  auto dem = fake::small_dem("dem");
  provider.rasters.emplace("Höhenmodell", tolvane::analysis::RasterInput{dem, std::nullopt, std::nullopt});
  auto slope = run_tool(tool("slope"), provider, json{{"dem", "Höhenmodell"}});
  ASSERT_TRUE(slope) << slope.error();
  ASSERT_EQ(slope->output.items.size(), 1u);
  EXPECT_EQ(slope->output.items[0].kind, Kind::Raster);
  EXPECT_EQ(slope->output.items[0].raster_name, "Slope");
  EXPECT_EQ(slope->output.items[0].raster_file, "out.tiff");  // same stem as the expected out.tif

  auto garbage = run_tool(tool("garbage"), provider, json::object());
  ASSERT_TRUE(garbage) << garbage.error();
  EXPECT_TRUE(garbage->output.items.empty());
  ASSERT_EQ(garbage->messages.size(), 2u);
  EXPECT_EQ(garbage->messages[0], "[1, 2, 3]");  // a last line that is an array stays a message
  EXPECT_TRUE(garbage->messages[1].starts_with("Garbage: ")) << garbage->messages[1];

  auto quiet = run_tool(tool("quiet"), provider, json::object());
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->messages, (std::vector<std::string>{"Quiet finished without output"}));

  auto failed = run_tool(tool("fail"), provider, json::object());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Fail: problem 1\n")) << failed.error();
  EXPECT_TRUE(failed.error().ends_with("\nproblem 20")) << failed.error();
  EXPECT_EQ(work_folders(), 0u);
}

TEST(AmbrelOutputs, ReadBack) {
  fake::Scratch dir("tolvane-ambrel-outputs-");
  AmbrelJob job;
  job.tool_label = "Flow";
  job.working_crs = *data::crs::from_epsg_code(32632);
  job.notes = {"roads: 1 features lie outside the working coordinate system and were passed without geometry"};
  job.outputs = {{"out.geojson", "Flow out"}, {"report.html", "Flow report"}, {"counts.csv", "Flow counts"},
                 {"missing.geojson", "Flow missing"}, {"lines.geojson", "Flow lines"}};
  auto projection = job.working_crs.projection();
  ASSERT_TRUE(projection);
  auto [e, n] = *projection->forward(7.4474, 46.9480);
  std::string metres = fmt::format(
      R"({{"type":"FeatureCollection","features":[{{"type":"Feature","properties":{{"name":"Bern"}},"geometry":{{"type":"Point","coordinates":[{},{}]}}}}]}})",
      e, n);
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  std::vector<ProducedFile> files = {
      {"out.json", bytes("{}")},  // not the expected name, but its stem: tried after exact names
      {"out.geojson", bytes(metres)},
      {"report.xyz", bytes("?")},
      {"counts.csv", bytes("station,count\nZürich HB,412\nBern,233\n")},
      {"lines.geojson",
       bytes(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},"geometry":{"type":"LineString","coordinates":[[7.4,46.9],[7.5,47.0]]}}]})")},
  };
  std::vector<std::string> lines = {"  ", "done", R"({"output": "C:\\work\\out.geojson", "note": "ok", "z": [1, 2]})"};
  auto result = read_outputs(job, files, lines, dir.path, *projection);
  ASSERT_EQ(result.output.items.size(), 3u);
  const auto& back = std::get<data::Point>(*result.output.items[0].dataset.features()[0].geometry);
  EXPECT_NEAR(back.x, 7.4474, 1e-9);
  EXPECT_NEAR(back.y, 46.9480, 1e-9);
  EXPECT_EQ(result.output.items[1].kind, Kind::Table);
  EXPECT_EQ(result.output.items[1].dataset.name, "Flow counts");
  EXPECT_EQ(result.output.items[1].dataset.size(), 2u);
  // Coordinates already within longitude/latitude bounds are left as they are.
  const auto& line = std::get<data::MultiLineString>(*result.output.items[2].dataset.features()[0].geometry);
  EXPECT_EQ(line.lines[0][0], (data::Point{7.4, 46.9}));
  EXPECT_EQ(result.messages,
            (std::vector<std::string>{job.notes[0], "done",
                                      "Flow report: wrote a .xyz file, which Tarnwick can't open as a layer",
                                      "Note: ok", "Z: [1,2]"}));
}

TEST(AmbrelArguments, FolderPathsAndValues) {
  std::vector<AmbrelArg> args = {
      {"dem", std::vector<AmbrelFileRef>{{true, "in0-dem.tif"}, {false, "/data/Höhe.tif"}}},
      {"k", json(5)}, {"name", json("Zürich Süd")}, {"flag", json(false)}, {"opts", json{{"a", {1, 2}}}}};
  EXPECT_EQ(argument_texts(args, "/tmp/tolvane-gp-1-2-3//"),
            (std::vector<std::string>{"--dem=/tmp/tolvane-gp-1-2-3/in0-dem.tif;/data/Höhe.tif", "--k=5",
                                      "--name=Zürich Süd", "--flag=false", R"(--opts={"a":[1,2]})"}));
  EXPECT_EQ(argument_texts({args[0]}, R"(C:\Temp\gp\)")[0], R"(--dem=C:\Temp\gp\in0-dem.tif;/data/Höhe.tif)");
}

TEST(AmbrelOutputs, TextMessages) {
  EXPECT_EQ(text_message("R", "<p>Total <b>12</b></p>"), "R:\nTotal 12");
  EXPECT_EQ(text_message("R", "  \n<br>\n"), std::nullopt);
  std::string many;
  for (int i = 1; i <= 35; ++i) many += "line " + std::to_string(i) + "\n";
  auto m = text_message("R", many);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->ends_with("\nline 30"));
  EXPECT_EQ(text_message("R", "a > b\xff"), "R:\na  b\xEF\xBF\xBD");
}

}  // namespace
