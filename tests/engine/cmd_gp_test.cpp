// Tool runs through the session: the outcome applied to the project, the
// history record as the project file keeps it, failures that change nothing
// but the history, and the environment's extent narrowing the main input.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "engine/cmd/gp/env.hpp"
#include "engine/cmd/gp/specs.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
namespace data = tolvane::data;

data::Dataset cities() {
  data::Dataset ds("Cities", data::GeometryKind::Point, {{"name", data::FieldType::Text, std::nullopt},
                                                         {"pop", data::FieldType::Integer, std::nullopt}});
  ds.push_feature(data::Geometry{data::Point{13.405, 52.52}}, {data::Value("Berlin"), data::Value(int64_t{3645000})});
  ds.push_feature(data::Geometry{data::Point{2.3522, 48.8566}}, {data::Value("Paris"), data::Value(int64_t{2161000})});
  ds.push_feature(data::Geometry{data::Point{-3.7038, 40.4168}}, {data::Value("Madrid"), data::Value(int64_t{3223000})});
  ds.push_feature(data::Geometry{data::Point{21.0122, 52.2297}}, {data::Value("Warszawa"), data::Value(int64_t{1790000})});
  return ds;
}

json history(const Session& s, size_t i) { return json::parse(s.project.gp_history.at(i).stored); }

TEST(CmdGp, BufferAddsALayerAndRecordsTheRun) {
  Session s(Project::create("Untitled"));
  cmd::layer::add_layer(s, cities());
  // A layer already named like the default output: the new one gets a unique name.
  data::Dataset clash = cities();
  clash.name = "Cities_Buffer";
  cmd::layer::add_layer(s, std::move(clash));

  auto r = s.run("gp.run", {{"tool", "BUFFER"}, {"params", {{"input", "cities"}, {"distance", 10}}}});
  ASSERT_TRUE(r) << r.error();
  const Map& m = s.active_map();
  const Layer* out = m.layer_by_id((*r)["layer"].get<uint32_t>());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->name, "Cities_Buffer (2)");
  ASSERT_EQ(out->dataset.size(), 4u);
  // A 10 km circle around Berlin: 10 / 111.25 degrees of latitude each way.
  auto box = data::geometry::bbox(*out->dataset.features()[0].geometry);
  EXPECT_NEAR(box.max_y - 52.52, 10.0 / 111.25, 0.0015);
  EXPECT_NEAR(52.52 - box.min_y, 10.0 / 111.25, 0.0015);
  EXPECT_NEAR(box.max_x - 13.405, 10.0 / (111.32 * std::cos(52.52 * M_PI / 180)), 0.003);

  ASSERT_EQ(s.project.gp_history.size(), 1u);
  json rec = history(s, 0);
  EXPECT_EQ(rec["tool"], "Buffer");
  EXPECT_EQ(rec["id"], "buffer");
  EXPECT_EQ(rec["ok"], true);
  EXPECT_EQ(rec["outputs"], json::array({"Cities_Buffer (2)"}));
  EXPECT_EQ(rec["params"], json({{"input", "cities"}, {"distance", 10}}));
  EXPECT_GT(rec["at"].get<uint64_t>(), 1700000000u);
  EXPECT_FALSE(rec.contains("command"));
  // The project file keeps the keys in their fixed order.
  const std::string& stored = s.project.gp_history[0].stored;
  EXPECT_LT(stored.find("\"tool\""), stored.find("\"id\""));
  EXPECT_LT(stored.find("\"ok\""), stored.find("\"messages\""));
  EXPECT_LT(stored.find("\"millis\""), stored.find("\"outputs\""));

  // Round trip through the project file.
  auto text = project::serialize(s.project);
  auto back = project::deserialize(text);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->gp_history.size(), 1u);
  EXPECT_EQ(json::parse(back->gp_history[0].stored), rec);
}

TEST(CmdGp, FailuresKeepTheProjectAndRecordTheRun) {
  Session s(Project::create("Untitled"));
  EXPECT_EQ(s.run("gp.run", {{"tool", "buffer"}}).error(), "Run Tool: the map has no layers");
  cmd::layer::add_layer(s, cities());
  struct Case {
    json params;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{{{{"params", json::object()}}, "tool is required"},
                                         {{{"tool", 5}}, "tool is required"},
                                         {json::array(), "tool is required"}}) {
    auto r = s.run("gp.run", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(s.project.gp_history.empty());

  const size_t layers = s.active_map().layers.size();
  auto r = s.run("gp.run", {{"tool", "no such tool"}, {"params", json::object()}});
  ASSERT_FALSE(r);
  ASSERT_EQ(s.project.gp_history.size(), 1u);
  json rec = history(s, 0);
  EXPECT_EQ(rec["tool"], "Tool");
  EXPECT_EQ(rec["ok"], false);
  EXPECT_EQ(rec["messages"], json::array({r.error()}));
  EXPECT_EQ(rec["outputs"], json::array());

  // The tool's own check fails: nothing added, the run recorded as failed.
  r = s.run("gp.run", {{"tool", "Buffer"}, {"params", {{"input", "Cities"}, {"distance", "far"}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(s.active_map().layers.size(), layers);
  ASSERT_EQ(s.project.gp_history.size(), 2u);
  EXPECT_EQ(history(s, 1)["id"], "buffer");
  EXPECT_EQ(history(s, 1)["ok"], false);

  EXPECT_EQ(s.run("gp.clearHistory", json::object()).value(), json(nullptr));
  EXPECT_TRUE(s.project.gp_history.empty());
}

TEST(CmdGp, SelectionTableAndUpdateOutcomes) {
  Session s(Project::create("Untitled"));
  cmd::layer::add_layer(s, cities());
  data::Dataset other = cities();
  other.name = "Capitals";
  uint32_t other_id = cmd::layer::add_layer(s, std::move(other));
  s.active_map_mut().layer_by_id(other_id)->selection = {1};

  auto r = s.run("gp.run", {{"tool", "selectByAttributes"}, {"params", {{"input", "Cities"}, {"where", "pop > 3000000"}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"selected", 2}}));
  const Map& m = s.active_map();
  for (const auto& l : m.layers) {
    if (l.name == "Cities") {
      EXPECT_EQ(l.selection, (std::vector<uint64_t>{0, 2}));
    } else {
      EXPECT_TRUE(l.selection.empty()) << "other selections are cleared";
    }
  }

  r = s.run("gp.run", {{"tool", "Summary Statistics"}, {"params", {{"input", "Cities"}, {"field", "pop"}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"table", "Cities_Statistics"}}));
  ASSERT_EQ(s.project.tables.size(), 1u);

  r = s.run("gp.run", {{"tool", "calculateGeometry"}, {"params", {{"input", "Capitals"}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"updated", "Capitals"}}));
  const Layer& cap = *s.active_map().layer_by_id(other_id);
  EXPECT_GT(cap.dataset.fields.size(), 2u);
  EXPECT_EQ(history(s, 2)["outputs"], json::array());
}

TEST(CmdGp, EnvironmentExtentNarrowsTheMainInput) {
  Session s(Project::create("Untitled"));
  cmd::layer::add_layer(s, cities());
  auto r = s.run("gp.env", {{"extent", {10, 50, 25, 55}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["extent"], json({10, 50, 25, 55}));
  r = s.run("gp.run", {{"tool", "buffer"}, {"params", {{"input", "Cities"}, {"distance", 1}}}});
  ASSERT_TRUE(r) << r.error();
  const Layer* out = s.active_map().layer_by_id((*r)["layer"].get<uint32_t>());
  EXPECT_EQ(out->dataset.size(), 2u) << "Berlin and Warszawa";

  ASSERT_TRUE(s.run("gp.env", {{"extent", {100, -10, 120, 10}}}));
  const size_t before = s.project.gp_history.size();
  EXPECT_EQ(s.run("gp.run", {{"tool", "buffer"}, {"params", {{"input", "CITIES"}, {"distance", 1}}}}).error(),
            "no features of cities are inside the environment's extent");
  EXPECT_EQ(s.project.gp_history.size(), before) << "a preparation error leaves no record";

  // The environment goes through the project file.
  auto back = project::deserialize(project::serialize(s.project));
  ASSERT_TRUE(back);
  auto env = cmd::gp::read_environment(back->gp_env);
  ASSERT_TRUE(env.extent);
  EXPECT_EQ((*env.extent)[0], 100);
  EXPECT_EQ((*env.extent)[3], 10);
}

TEST(CmdGp, EnvironmentCommand) {
  Session s(Project::create("Untitled"));
  data::Dataset roads("Roads", data::GeometryKind::Polyline, {});
  roads.push_feature(data::Geometry{data::MultiLineString{{{{-0.13, 51.5}, {-0.12, 51.51}}}}}, {});
  cmd::layer::add_layer(s, std::move(roads));
  struct Case {
    json params;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{{"extent", {10, 20, 10, 30}}}, "extent is [minLon, minLat, maxLon, maxLat]"},
           {{{"extent", {10, 20, 11, "30"}}}, "extent is [minLon, minLat, maxLon, maxLat]"},
           {{{"extent", {1, 2, 3}}}, "extent is \"view\", \"full\", a layer name, four numbers or null"},
           {{{"extent", true}}, "extent is \"view\", \"full\", a layer name, four numbers or null"},
           {{{"extent", "View"}}, "no layer 'View'"},
           {{{"cellSize", 10}}, "cellSize is degrees, above 0"},
           {{{"extent", {0, 0, 1, 1}}, {"cellSize", 0}}, "cellSize is degrees, above 0"},
       }) {
    auto r = s.run("gp.env", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error(), c.error) << c.params.dump();
  }
  auto r = s.run("gp.env", json::object());
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)["extent"].is_null()) << "a failed command leaves the extent as it was";
  r = s.run("gp.env", {{"extent", "roads"}, {"cellSize", "0.5"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["extent"], json({-0.13, 51.5, -0.12, 51.51}));
  EXPECT_EQ((*r)["cellSize"], 0.5);
  s.active_map_mut().layers[0].visible = false;
  EXPECT_EQ(s.run("gp.env", {{"extent", "full"}}).error(), "that extent is empty");
  r = s.run("gp.env", {{"extent", "view"}, {"cellSize", nullptr}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)["cellSize"].is_null());
  EXPECT_LT((*r)["extent"][0].get<double>(), (*r)["extent"][2].get<double>());
}

TEST(CmdGp, EnvironmentRecordInTheProjectFile) {
  auto with_env = [](std::string env) {
    std::string text = project::serialize(Project::create("Untitled"));
    std::string from = R"("gp_env":{"extent":null,"cell_size":null})";
    text.replace(text.find(from), from.size(), "\"gp_env\":" + env);
    return project::deserialize(text);
  };
  for (std::string ok : {R"([])", R"([[1,2,3,4]])", R"({"extent":{"min_x":1,"min_y":2,"max_x":3,"max_y":4},"cell_size":0.5})",
                         R"({"cell_size":0})"}) {
    auto p = with_env(ok);
    ASSERT_TRUE(p) << ok << ": " << p.error();
  }
  auto read = with_env(R"([[5,45,6,46],0.25])");
  auto env = cmd::gp::read_environment(read->gp_env);
  ASSERT_TRUE(env.extent);
  EXPECT_EQ((*env.extent)[2], 6);
  EXPECT_EQ(env.cell_size, 0.25);
  for (auto [bad, message] : std::vector<std::pair<std::string, std::string>>{
           {"null", "expected struct GpEnvironment"},
           {R"({"extent":{"min_x":1,"min_y":2,"max_x":3}})", "missing field `max_y`"},
           {R"({"cell_size":"0.5"})", "expected f64"},
           {R"([[1,2,3]])", "invalid length 3, expected struct Extent with 4 elements"}}) {
    auto p = with_env(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_NE(p.error().find(message), std::string::npos) << p.error();
  }
}

TEST(CmdGp, MemoryLimits) {
  auto l = cmd::gp::limits_for(17179869184ull);  // 16 GiB
  EXPECT_EQ(l.raster_samples, 536870912u);
  EXPECT_EQ(l.output_pixels, 268435456u);
  EXPECT_EQ(l.paged_features, 209715u);
  EXPECT_EQ(l.density_cells, 268435456u);
  EXPECT_EQ(l.buffer_bytes, 4294967296u);
  EXPECT_EQ(l.thread_scratch_bytes, 1073741824u);
  auto big = cmd::gp::limits_for(1ull << 40);
  EXPECT_EQ(big.raster_samples, 1000000000u);
  EXPECT_EQ(big.buffer_bytes, 8589934592u);
  EXPECT_EQ(big.thread_scratch_bytes, 4294967296u);
  auto unknown = cmd::gp::limits_for(std::nullopt);
  EXPECT_FALSE(unknown.memory);
  EXPECT_EQ(unknown.paged_features, 100000u);
}

TEST(CmdGp, BufferAPoint) {
  Session s(Project::create("Untitled"));
  EXPECT_EQ(s.run("gp.bufferPoint", {{"lon", 10}, {"lat", 95}, {"distance", 1}}).error(),
            "longitude must be within ±180 and latitude within ±90");
  EXPECT_EQ(s.run("gp.bufferPoint", {{"lat", 5}}).error(), "lon is required");
  auto r = s.run("gp.bufferPoint", {{"lon", "12.5"}, {"lat", "-3"}, {"distance", 2}, {"units", "Meters"}});
  ASSERT_TRUE(r) << r.error();
  const Layer* out = s.active_map().layer_by_id((*r)["layer"].get<uint32_t>());
  ASSERT_NE(out, nullptr);
  auto box = data::geometry::bbox(*out->dataset.features().at(0).geometry);
  EXPECT_NEAR((box.max_y - box.min_y) * 110574.0, 4.0, 0.05) << "2 m each way near the equator";
  json rec = history(s, 0);
  EXPECT_EQ(rec["command"][0], "gp.bufferPoint");
  EXPECT_EQ(rec["command"][1], json({{"lon", 12.5}, {"lat", -3.0}, {"distance", 2}, {"units", "Meters"}}));
  EXPECT_EQ(rec["params"]["input"], "Clicked point");
}

TEST(CmdGp, FileOutputNeverOverwritesASource) {
  namespace fs = std::filesystem;
  tolvane::engine::testing::TempDir dir("tolvane_gp_out_");
  std::string shp = dir.file("roads.shp", "x");
  dir.file("roads.dbf", "x");
  EXPECT_TRUE(cmd::gp::output_overwrites_source(shp, fs::canonical(dir.path / "roads.dbf").string()));
  EXPECT_TRUE(cmd::gp::output_overwrites_source(shp, fs::canonical(dir.path).string()));
  EXPECT_FALSE(cmd::gp::output_overwrites_source(shp, (fs::canonical(dir.path) / "other.dbf").string()));

  Session s(Project::create("Untitled"));
  data::Dataset ds = cities();
  ds.source = shp;
  cmd::layer::add_layer(s, std::move(ds));
  tolvane::analysis::ToolResult res;
  res.output.kind = tolvane::analysis::ToolResultOutput::Kind::File;
  res.output.file_name = (dir.path / "roads.dbf").string();
  res.output.bytes = {1, 2, 3};
  auto r = cmd::gp::execute_tool(s, {"Export", "export", std::nullopt, 0}, json::object(), res, 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), res.output.file_name + ": destination is the source of layer 'Cities'; choose a different output file");
  json rec = history(s, 0);
  EXPECT_EQ(rec["ok"], false);
  EXPECT_FALSE(rec.contains("at"));
  EXPECT_EQ(rec["millis"], 5);

  // Blanks in "output" fall back to the outcome's own name.
  res.output.file_name = (dir.path / "tiles.pmtiles").string();
  r = cmd::gp::execute_tool(s, {"Export", "export", std::nullopt, 0}, json({{"output", "  "}}), res, 5);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["bytes"], 3);
  EXPECT_EQ(fs::file_size(dir.path / "tiles.pmtiles"), 3u);
}

TEST(CmdGp, HistoryKeepsTheLatest500Runs) {
  Session s(Project::create("Untitled"));
  cmd::layer::add_layer(s, cities());
  for (int i = 0; i < 501; ++i) {
    cmd::gp::HistoryEntry e;
    e.tool = "T" + std::to_string(i);
    cmd::gp::append_history(s.project, cmd::gp::to_record(e), true);
  }
  ASSERT_EQ(s.project.gp_history.size(), 500u);
  EXPECT_EQ(s.project.gp_history.front().tool, "T1");
  EXPECT_FALSE(s.run("gp.run", {{"tool", "nope"}}));
  EXPECT_EQ(s.project.gp_history.size(), 501u) << "failed runs never trim";
}

TEST(CmdGp, FinishAndFileDelivered) {
  Session s(Project::create("Untitled"));
  for (json bad : {json({{"id", -1}}), json({{"id", "7"}}), json::object()})
    EXPECT_EQ(s.run("gp.finish", bad).error(), "id is required");
  EXPECT_EQ(s.run("gp.finish", {{"id", 3}}).error(), "no finished run with that id");
  auto& q = cmd::gp::queues(s);
  tolvane::analysis::ToolResult res;
  res.output.dataset = cities();
  cmd::gp::FinishedRun run;
  run.outcome = res;
  run.label = "Buffer";
  run.tool_id = "buffer";
  run.params = json::object();
  run.id = 3;
  run.elapsed = 12;
  q.finished.push_back(std::move(run));
  auto r = s.run("gp.finish", {{"id", 3}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(q.finished.empty());
  EXPECT_EQ(history(s, 0)["outputs"], json::array({"Cities"}));

  cmd::gp::PendingFile f;
  f.name = "out.csv";
  f.record.tool = "Export";
  f.record.messages = {"Export: 4 rows"};
  f.bytes = std::vector<uint8_t>{1};
  f.id = 9;
  q.pending.push_back(f);
  EXPECT_EQ(s.run("gp.fileDelivered", {{"id", 9}}).error(), "the file has not been handed to the download service");
  q.pending[0].bytes.reset();
  r = s.run("gp.fileDelivered", {{"id", 9}, {"error", "disk full"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["delivered"], false);
  EXPECT_EQ((*r)["messages"], json::array({"Export: 4 rows", "disk full"}));
  EXPECT_TRUE(s.notices.back().error);
  EXPECT_EQ(s.project.gp_history.size(), 2u);
}

}  // namespace
