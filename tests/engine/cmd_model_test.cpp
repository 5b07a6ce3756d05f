// The model builder through the session: models made, named, validated,
// run as graphs and as steps, saved, exported and removed; models from a file
// may not touch files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/model/specs.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
namespace data = tolvane::data;

void add_layers(Session& s) {
  data::Dataset cities("Cities", data::GeometryKind::Point, {{"name", data::FieldType::Text, std::nullopt}});
  cities.push_feature(data::Geometry{data::Point{13.405, 52.52}}, {data::Value("Berlin")});
  cities.push_feature(data::Geometry{data::Point{21.0122, 52.2297}}, {data::Value("Warszawa")});
  cities.push_feature(data::Geometry{data::Point{14.4378, 50.0755}}, {data::Value("Praha")});
  cmd::layer::add_layer(s, std::move(cities));
  // A zone over Berlin and Warszawa with a hole around Poznań.
  data::Dataset zone("Zone", data::GeometryKind::Polygon, {});
  data::MultiPolygon mp{{{{{12.0, 51.5}, {22.0, 51.5}, {22.0, 53.5}, {12.0, 53.5}, {12.0, 51.5}},
                          {{16.5, 52.0}, {17.5, 52.0}, {17.5, 52.8}, {16.5, 52.8}, {16.5, 52.0}}}}};
  zone.push_feature(data::Geometry{mp}, {});
  cmd::layer::add_layer(s, std::move(zone));
}

json node(std::string id, std::string kind, json extra = json::object()) {
  json n = {{"id", id}, {"kind", kind}};
  n.update(extra);
  return n;
}
json edge(std::string from, std::string to, std::string port) {
  return {{"from", from}, {"fromPort", "out"}, {"to", to}, {"toPort", port}};
}

json chain_graph() {
  return {{"nodes",
           {node("i1", "input", {{"layer", "cities"}}), node("i2", "input", {{"layer", "Zone"}}),
            node("t1", "tool", {{"tool", "buffer"}, {"params", {{"distance", 10}}}}), node("t2", "tool", {{"tool", "Clip"}}),
            node("o1", "output", {{"name", "Near zone"}})}},
          {"edges", {edge("i1", "t1", "input"), edge("t1", "t2", "input"), edge("i2", "t2", "clip"), edge("t2", "o1", "in")}}};
}

std::vector<std::string> layer_names(const Session& s) {
  std::vector<std::string> out;
  for (const auto& l : s.active_map().layers) out.push_back(l.name);
  return out;
}

TEST(CmdModel, GraphRunLeavesOnlyTheNamedResult) {
  Session s(Project::create("Untitled"));
  add_layers(s);
  auto r = s.run("model.new", {{"name", "Near"}, {"graph", chain_graph()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"model", "Near"}, {"steps", 2}}));

  r = s.run("model.run", {{"name", "near"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["outputs"], json::array({"Near zone"}));
  ASSERT_EQ((*r)["ran"].size(), 2u);
  EXPECT_EQ((*r)["ran"][1]["tool"], "clip");
  EXPECT_EQ(layer_names(s), (std::vector<std::string>{"Near zone", "Zone", "Cities"}));
  EXPECT_EQ(s.active_map().layers[0].dataset.size(), 2u) << "Praha's buffer lies outside the zone";
  EXPECT_EQ(s.project.gp_history.size(), 2u);
  ASSERT_TRUE(s.model_run);
  EXPECT_TRUE(s.model_run->finished);

  r = s.run("model.run", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["outputs"], json::array({"Near zone 2"}));

  // A failing step: the project goes back, the run's record says where.
  json bad = chain_graph();
  bad["nodes"][2]["params"]["distance"] = "far";
  const auto before = layer_names(s);
  const size_t history = s.project.gp_history.size();
  r = s.run("model.run", {{"graph", bad}});
  ASSERT_FALSE(r);
  EXPECT_EQ(s.project.gp_history.size(), history + 1) << "only the failed run's record stays";
  EXPECT_FALSE(s.project.gp_history.back().ok);
  EXPECT_TRUE(r.error().starts_with("Buffer: ")) << r.error();
  EXPECT_EQ(layer_names(s), before);
  EXPECT_EQ(s.model_run->records.back().status, "error");
  EXPECT_EQ(s.model_run->records.back().node, "t1");
}

TEST(CmdModel, Validation) {
  Session s(Project::create("Untitled"));
  add_layers(s);
  auto codes = [&](json graph) {
    auto r = s.run("model.validate", {{"graph", graph}});
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> out;
    for (const auto& p : (*r)["problems"]) out.push_back(p["code"].get<std::string>() + ":" + p["message"].get<std::string>());
    return out;
  };
  EXPECT_EQ(codes({{"nodes", json::array()}}), (std::vector<std::string>{"no-tool:Add a tool to the model."}));
  EXPECT_TRUE(codes(chain_graph()).empty());

  json g = chain_graph();
  g["edges"].push_back(edge("i2", "t1", "input"));
  g["edges"].push_back(edge("t2", "t1", "input"));
  g["nodes"].push_back(node("o2", "output"));
  g["edges"].push_back(edge("t2", "o2", "in"));
  g["nodes"].push_back(node("i3", "input", {{"layer", "  Rivers "}}));
  g["nodes"].push_back(node("t3", "tool", {{"tool", "nope"}}));
  g["nodes"].push_back(node("t4", "tool", {{"tool", "buffer"}, {"params", {{"input", "   "}}}}));
  EXPECT_EQ(codes(g), (std::vector<std::string>{
                          "duplicate-input:\"Input Features\" already has an incoming connection.",
                          "shared-output:That result already has an output; a result keeps one name.",
                          "missing-layer:The map has no layer named \"Rivers\".",
                          "unknown-tool:Unknown tool \"nope\".",
                          "missing-input:\"Input Features\" needs a connection or a layer.",
                          "cycle:The model contains a loop.",
                      }));
  auto r = s.run("model.run", {{"graph", g}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "\"Input Features\" already has an incoming connection.");
  EXPECT_EQ(s.run("model.validate", json::object()).error(), "the project has no models");
}

TEST(CmdModel, NewNamesStepsAndHistory) {
  Session s(Project::create("Untitled"));
  add_layers(s);
  EXPECT_EQ(s.run("model.new", json::object()).value(), json({{"model", "Model"}, {"steps", 0}}));
  EXPECT_EQ(s.run("model.new", {{"name", "  "}}).value()["model"], "Model 2");
  EXPECT_EQ(s.run("model.new", {{"name", std::string(250, 'm')}}).value()["model"], std::string(200, 'm'));
  EXPECT_TRUE(s.run("model.new", {{"steps", json::object()}}).error().starts_with("steps: "));
  EXPECT_TRUE(s.run("model.new", {{"steps", nullptr}}).error().starts_with("steps: "));
  EXPECT_EQ(s.run("model.new", {{"steps", {{{"tool", "Levitate"}, {"params", json::object()}}}}}).error(),
            "unknown tool 'Levitate'");
  EXPECT_EQ(s.run("model.run", {{"name", "model"}}).error(), "Model has no steps");
  EXPECT_EQ(s.run("model.run", {{"name", "Nothing"}}).error(), "no model 'Nothing'");

  // Two buffer runs, the second of the first's output, and a failed run between them.
  auto a = s.run("gp.run", {{"tool", "buffer"}, {"params", {{"input", "Cities"}, {"distance", 5}}}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(s.run("gp.run", {{"tool", "buffer"}, {"params", {{"input", "Cities"}, {"distance", "x"}}}}));
  auto b = s.run("gp.run", {{"tool", "Buffer"}, {"params", {{"input", "Cities_Buffer"}, {"distance", 1}}}});
  ASSERT_TRUE(b) << b.error();
  auto r = s.run("model.new", {{"name", "Twice"}, {"fromHistory", "yes"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["steps"], 2);

  // Run it: step 2 reads step 1's new output through the reference.
  r = s.run("model.run", {{"name", "TWICE"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["ran"].size(), 2u);
  EXPECT_EQ(s.active_map().layers[0].name, "Cities_Buffer (2)_Buffer") << "step 2 buffered step 1's new layer";

  json refs = {{"steps", {{{"tool", "buffer"}, {"params", {{"input", "Cities"}, {"distance", 1}}}},
                          {{"tool", "buffer"}, {"params", {{"input", "%2"}, {"distance", 1}}}}}}};
  ASSERT_TRUE(s.run("model.new", refs));
  const size_t history = s.project.gp_history.size();
  EXPECT_EQ(s.run("model.run", json::object()).error(), "step 2 uses %2, but step 2 made no output layer");
  EXPECT_EQ(s.project.gp_history.size(), history) << "step 1's record goes with its layer";

  EXPECT_EQ(s.run("model.remove", {{"name", "MODEL"}}).value(), json(nullptr));
  EXPECT_EQ(s.run("model.remove", {{"name", "MODEL"}}).error(), "no model 'MODEL'");
  EXPECT_EQ(s.run("model.remove", json::object()).error(), "name is required");
}

TEST(CmdModel, ModelsFromAFileMayNotTouchFiles) {
  tolvane::engine::testing::TempDir dir("tolvane_model_files_");
  Session s(Project::create("Untitled"));
  add_layers(s);
  const std::string archive = (dir.path / "Cities.pmtiles").string();
  json steps = {{{"tool", "vectorToPmtiles"},
                 {"params", {{"input", "Cities"}, {"minZoom", 0}, {"maxZoom", 4}, {"output", archive}}}}};
  ASSERT_TRUE(s.run("model.new", {{"name", "Tiles"}, {"steps", steps}, {"imported", true}}));
  EXPECT_EQ(s.run("model.run", {{"name", "Tiles"}}).error(),
            "step 1 (vectorToPmtiles) reads or writes files, which a model from a file can't do; make a new model "
            "with that step to run it");
  // The same model made here gets past the check (and fails only in the tool, if at all).
  ASSERT_TRUE(s.run("model.new", {{"name", "Tiles here"}, {"steps", steps}}));
  auto r = s.run("model.run", {{"name", "Tiles here"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(std::filesystem::exists(archive)) << "written into the test's own folder";

  // Models read with a project count as from a file.
  auto back = project::deserialize(project::serialize(s.project));
  ASSERT_TRUE(back);
  Session opened(std::move(*back));
  EXPECT_TRUE(opened.run("model.run", {{"name", "Tiles here"}}).error().find("which a model from a file") !=
              std::string::npos);
  json g = chain_graph();
  g["nodes"][3]["params"] = {{"output", "/tmp/x.geojson"}};
  ASSERT_TRUE(opened.run("model.save", {{"name", "Chain"}, {"graph", g}, {"imported", "yes"}}));
  EXPECT_EQ(opened.run("model.run", {{"name", "chain"}}).error(),
            "Clip reads or writes files, which a model from a file can't do; add that tool again in ModelBuilder to run it");
}

TEST(CmdModel, SaveAndExport) {
  tolvane::engine::testing::TempDir dir("tolvane_model_");
  Session s(Project::create("Untitled"));
  add_layers(s);
  EXPECT_EQ(s.run("model.save", {{"name", "  "}}).error(), "name is required");
  EXPECT_EQ(s.run("model.save", {{"name", "A"}}).error(), "graph is required");
  EXPECT_EQ(s.run("model.save", {{"name", "A"}, {"graph", json::object()}}).error(), "a model graph needs \"nodes\"");
  ASSERT_TRUE(s.run("model.save", {{"name", "flood"}, {"graph", chain_graph()}}));
  ASSERT_TRUE(s.run("model.save", {{"name", "b"}, {"graph", chain_graph()}}));
  ASSERT_TRUE(s.run("model.save", {{"name", "Flood"}, {"graph", chain_graph()}}));
  ASSERT_EQ(s.project.models.size(), 2u);
  EXPECT_EQ(s.project.models[0].name, "Flood") << "replaced in place";
  EXPECT_EQ(s.run("model.save", {{"name", "Flood"}, {"rename", "B"}, {"graph", chain_graph()}}).error(),
            "a model named 'B' already exists");
  ASSERT_TRUE(s.run("model.save", {{"name", "Flood"}, {"rename", "Flood/Süd 2"}, {"graph", chain_graph()}}));

  auto r = s.run("model.export", {{"name", "flood/süd 2"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["fileName"], "Flood_Süd_2.model.json");
  auto doc = json::parse((*r)["text"].get<std::string>());
  EXPECT_EQ(doc["name"], "Flood/Süd 2");
  EXPECT_EQ(doc["graph"]["nodes"].size(), 5u);
  std::string path = (dir.path / "flood.model.json").string();
  r = s.run("model.export", {{"graph", chain_graph()}, {"path", path}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["model"], "Model");

  // The exported graph makes the same model again, and models survive the project file.
  auto again = s.run("model.new", {{"name", "Again"}, {"graph", doc["graph"]}});
  ASSERT_TRUE(again) << again.error();
  auto back = project::deserialize(project::serialize(s.project));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->models.size(), 3u);
  EXPECT_EQ(back->models[0].stored, s.project.models[0].stored);
}

TEST(CmdModel, ProjectFileRecords) {
  auto with_models = [](std::string models) {
    Project p = Project::create("Untitled");
    std::string text = project::serialize(p);
    auto at = text.find("\"models\":[]");
    return project::deserialize(text.replace(at, 11, "\"models\":" + models));
  };
  auto ok = with_models(R"([["m"],{"name":"g","graph":{}},{"name":"n","graph":null,"steps":[["buffer",{"distance":50}]]},)"
                        R"({"name":"k","graph":{"nodes":[["t1",{"tool":null},5,6,null,"buffer"]],"edges":[{"from":"i1","to":"t1"}]}}])");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->models.size(), 4u);
  EXPECT_EQ(ok->models[0].name, "m");
  Session s(std::move(*ok));
  auto models = cmd::models::project_models(s);
  ASSERT_EQ(models.size(), 4u);
  EXPECT_TRUE(models[1].graph && models[1].graph->nodes.empty());
  EXPECT_FALSE(models[2].graph);
  EXPECT_EQ(models[2].steps[0].params, json({{"distance", 50}}));
  EXPECT_EQ(models[3].graph->nodes[0].x, 5);
  EXPECT_EQ(models[3].graph->edges[0].to_port, "");

  for (auto [models, message] : std::vector<std::pair<std::string, std::string>>{
           {"[[]]", "invalid length 0, expected struct Model with 3 elements"},
           {R"([{"name":"m","graph":{"nodes":[{"id":"a","kind":"Input"}]}}])",
            "unknown variant `Input`, expected one of `input`, `tool`, `output`"},
           {R"([{"name":"m","steps":[{"params":{}}]}])", "missing field `tool`"},
           {R"([{"name":"m","graph":{"edges":[{"fromPort":"out","to":"t1"}]}}])", "missing field `from`"}}) {
    auto bad = with_models(models);
    ASSERT_FALSE(bad) << models;
    EXPECT_NE(bad.error().find(message), std::string::npos) << bad.error();
  }
}

}  // namespace
