// Preparing a tool run: the working coordinate system, the files written
// for each input, the arguments passed for parameters and their defaults,
// and the outputs expected back.
#include <gtest/gtest.h>

#include "ambrel/fake_runner.hpp"
#include "ambrel/job.hpp"
#include "ambrel/provider.hpp"
#include "data/crs/epsg.hpp"

namespace {

using namespace tolvane::ambrel;
using nlohmann::json;
namespace data = tolvane::data;

TEST(AmbrelJob, WorkingSystemFollowsTheInputs) {
  struct Case {
    std::vector<std::pair<double, double>> xy;
    uint32_t epsg;  // 0: WGS 84
  } cases[] = {
      {{{7.4, 46.4}, {7.6, 46.6}}, 32632},
      {{{7.4, -46.4}, {7.6, -46.6}}, 32732},
      {{{-170, 10}, {170, 12}}, 0},
      {{{0, 10}, {40, 12}}, 32634},       // exactly 40 degrees wide: zone of 20° E
      {{{179, 1}, {181, 2}}, 32660},      // centred on 180: zone 61 clamped
      {{{-181, -1}, {-179, 2}}, 32601},   // centred on -180
  };
  for (const auto& c : cases) {
    fake::Provider p;
    p.layers.emplace("pts", fake::points("pts", c.xy));
    auto crs = choose_working_crs({" ; pts;"}, p);
    if (c.epsg == 0) {
      EXPECT_EQ(crs.kind, data::Crs::Kind::Wgs84);
    } else {
      EXPECT_EQ(crs, *data::crs::from_epsg_code(c.epsg)) << c.epsg;
    }
  }
  // A raster named before a vector gives the raster's system.
  fake::Provider p;
  p.layers.emplace("roads", fake::points("roads", {{7.4, 46.4}}));
  p.rasters.emplace("dem", tolvane::analysis::RasterInput{fake::small_dem("dem"), std::nullopt, std::nullopt});
  EXPECT_EQ(choose_working_crs({"dem; ;roads"}, p).kind, data::Crs::Kind::Wgs84);
  EXPECT_EQ(choose_working_crs({"nothing"}, p).kind, data::Crs::Kind::Wgs84);
}

struct JobTool : ::testing::Test {
  fake::Scratch dir{"tolvane-ambrel-job-"};
  fake::Provider provider;
  void SetUp() override {
    fake::reset_runner();
    const char* manifests = R"([
      {"id": "flow", "display_name": "Flow Stats", "category": "Hydrology",
       "defaults": {"k": 5, "flag": false},
       "params": [{"name": "inputs", "io_role": "input", "data_kind": "other", "schema": {"cardinality": "many"}},
                  {"name": "k", "data_kind": "number"}, {"name": "req", "data_kind": "number", "required": true},
                  {"name": "flag", "data_kind": "bool"}, {"name": "opts"},
                  {"name": "output", "io_role": "output", "data_kind": "raster"},
                  {"name": "output_stats", "io_role": "output", "data_kind": "file"}]},
      {"id": "rep", "display_name": "Rep", "category": "Terrain",
       "params": [{"name": "report_html", "io_role": "output", "data_kind": "file"},
                  {"name": "table", "io_role": "input", "data_kind": "table"}]},
      {"id": "one", "display_name": "One", "category": "Terrain",
       "params": [{"name": "out", "io_role": "output", "data_kind": "file"}]}])";
    ASSERT_TRUE(check_runner(fake::write_program(dir.path / "ambrel", fake::fake_runner_script("ambrel-cli 1", manifests))));
    list_tools();
  }
  void TearDown() override { fake::reset_runner(); }
  tolvane::analysis::ToolSpec tool(const std::string& id, const std::string& label) {
    tolvane::analysis::ToolSpec t;
    t.id = "ambrel:" + id;
    t.label = label;
    return t;
  }
};

TEST_F(JobTool, InputsBecomeFilesAndParametersArguments) {
  provider.rasters.emplace("Höhe 1",
                           tolvane::analysis::RasterInput{fake::small_dem("Höhe"), (dir.path / "gone.tif").string(),
                                                          std::nullopt});
  auto roads = fake::points("roads", {{7.40, 46.40}, {7.45, 46.45}, {7.50, 46.50}, {7.55, 46.55}, {7.60, 46.60}});
  provider.layers.emplace("roads", roads);
  provider.selections["roads"] = {3, 0, 1, 99};
  auto existing = dir.file("lidar.las", "LASF");
  json params = {{"inputs", "Höhe 1; roads;" + existing}, {"k", "5.0"}, {"req", 5}, {"flag", " TRUE "},
                 {"opts", {{"a", 1}}}, {"output", "/elsewhere/ignored.tif"}};
  auto prepared = prepare_job(tool("flow", "Flow Stats"), provider, params);
  ASSERT_TRUE(prepared) << prepared.error();
  const AmbrelJob& job = prepared->job;
  EXPECT_EQ(job.tool_id, "flow");
  ASSERT_EQ(job.input_files.size(), 2u);
  EXPECT_EQ(job.input_files[0].first, "in0-H_he_1.tif");
  EXPECT_EQ(job.input_files[1].first, "in1-roads.geojson");
  // The vector went in the raster's system (WGS 84), only the selection, in its order.
  auto written = json::parse(job.input_files[1].second);
  EXPECT_FALSE(written.contains("crs"));
  ASSERT_EQ(written["features"].size(), 3u);
  EXPECT_EQ(written["features"][0]["properties"]["name"], "p3");
  EXPECT_EQ(written["features"][2]["properties"]["name"], "p1");

  ASSERT_EQ(job.args.size(), 6u);
  EXPECT_EQ(job.args[0].name, "inputs");
  EXPECT_EQ(std::get<std::vector<AmbrelFileRef>>(job.args[0].value),
            (std::vector<AmbrelFileRef>{{true, "in0-H_he_1.tif"}, {true, "in1-roads.geojson"}, {false, existing}}));
  EXPECT_EQ(job.args[1].name, "req");
  EXPECT_EQ(std::get<json>(job.args[1].value), json(5));
  EXPECT_EQ(job.args[2].name, "flag");
  EXPECT_EQ(std::get<json>(job.args[2].value), json(" TRUE "));
  EXPECT_EQ(job.args[3].name, "opts");
  EXPECT_EQ(job.args[4].name, "output");
  EXPECT_EQ(std::get<std::vector<AmbrelFileRef>>(job.args[4].value),
            (std::vector<AmbrelFileRef>{{true, "output.tif"}}));
  ASSERT_EQ(job.outputs.size(), 2u);
  EXPECT_EQ(job.outputs[0].display_name, "Flow Stats output");
  EXPECT_EQ(job.outputs[1].file_name, "output_stats.tif");  // a Hydrology tool's file output
  EXPECT_EQ(job.outputs[1].display_name, "Flow Stats output stats");

  // Numbers: the default passes nothing, other values the number or the text as given.
  const std::pair<json, std::optional<json>> ks[] = {
      {"5.5", json(5.5)}, {"five", json("five")}, {5, std::nullopt}, {" 7 ", json(7)}, {"1e3", json(1000)}};
  for (const auto& [given, passed] : ks) {
    params["k"] = given;
    auto again = prepare_job(tool("flow", "Flow Stats"), provider, params);
    ASSERT_TRUE(again);
    std::optional<json> got;
    for (const auto& a : again->job.args)
      if (a.name == "k") got = std::get<json>(a.value);
    EXPECT_EQ(got, passed) << given.dump();
    if (got && passed) {
      EXPECT_EQ(got->is_number_float(), passed->is_number_float()) << given.dump();
    }
  }
}

TEST_F(JobTool, OutputNamesAndRefusals) {
  auto rep = prepare_job(tool("rep", "Rep"), provider, json::object());
  ASSERT_TRUE(rep);
  ASSERT_EQ(rep->job.outputs.size(), 1u);
  EXPECT_EQ(rep->job.outputs[0].file_name, "report_html.html");
  EXPECT_EQ(rep->job.outputs[0].display_name, "Rep");
  EXPECT_EQ(prepare_job(tool("one", "One"), provider, json::object())->job.outputs[0].file_name, "out.tif");

  provider.rasters.emplace("scan", tolvane::analysis::RasterInput{fake::small_dem("old map", false), std::nullopt,
                                                                  std::nullopt});
  const std::pair<json, std::string> refusals[] = {
      {{{"table", "scan"}}, "scan: old map has no coordinates: georeference it first (raster.georeference)"},
      {{{"table", "Straßen"}}, "there is no layer or file named 'Straßen'"},
  };
  for (const auto& [params, error] : refusals) {
    auto r = prepare_job(tool("rep", "Rep"), provider, params);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_EQ(prepare_job(tool("nope", "Nope"), provider, json::object()).error(), "Nope: unknown tool");
  auto plain = tool("rep", "Rep");
  plain.id = "rep";
  EXPECT_EQ(prepare_job(plain, provider, json::object()).error(), "not a Ambrel tool");

  // A table input goes as CSV; text of spaces and semicolons passes nothing.
  provider.layers.emplace("Zählung", fake::points("Zählung", {{8.5, 47.4}}));
  auto csv = prepare_job(tool("rep", "Rep"), provider, json{{"table", "Zählung"}});
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->job.input_files.at(0).first, "in0-Z_hlung.csv");
  auto none = prepare_job(tool("rep", "Rep"), provider, json{{"table", " ; ;"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->job.args.size(), 1u);
}

TEST(AmbrelJob, SafeNames) {
  EXPECT_EQ(safe_name("Höhe 1"), "H_he_1");
  EXPECT_EQ(safe_name("../../etc/passwd"), "______etc_passwd");
  EXPECT_EQ(safe_name(""), "layer");
  EXPECT_EQ(safe_name(std::string(70, 'a')), std::string(60, 'a'));
  EXPECT_EQ(safe_name("東京-駅"), "__-_");
}

}  // namespace
