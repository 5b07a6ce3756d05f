// Task steps, model steps and model graph elements handed to commands as JSON
// values: object and array forms, defaults, and the JSON reader's errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/model/graph.hpp"
#include "engine/records/task_job.hpp"

namespace {

using nlohmann::json;
using namespace tolvane::engine;
namespace model = tolvane::analysis::model;

TEST(StepRecords, TaskStepsReadFromValues) {
  // The parameters of "task.addStep": the member naming the task is passed over.
  auto step = records::task_step_from_json(
      json{{"task", "Überprüfung"}, {"title", "Add rivers"}, {"command", "layer.addData"}});
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(step->title, "Add rivers");
  EXPECT_EQ(step->instructions, "");
  EXPECT_EQ(step->command, "layer.addData");
  EXPECT_TRUE(step->params.is_null());
  std::string written;
  records::write_task_step(*step, written);
  EXPECT_EQ(written, R"({"title":"Add rivers","instructions":"","command":"layer.addData","params":null})");

  // The array form gives the same step; it may stop after the last required value.
  auto arr = records::task_step_from_json(json::array({"Zoom", "Fit the view", "map.zoomFull", {{"map", "Map"}}}));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->params, (json{{"map", "Map"}}));
  EXPECT_TRUE(records::task_step_from_json(json::array({"Zoom", "", "map.zoomFull"})));

  const std::pair<json, std::string> errors[] = {
      {{{"title", "Zoom"}}, "missing field `command`"},
      {{{"command", "map.zoomFull"}}, "missing field `title`"},
      {{{"title", "Zoom"}, {"command", 5}}, "invalid type: integer `5`, expected a string"},
      {{{"title", nullptr}, {"command", "map.zoomFull"}}, "invalid type: null, expected a string"},
      {json::array({"Zoom"}), "invalid length 2, expected struct TaskStep with 4 elements"},
      {json("Zoom"), "invalid type: string \"Zoom\", expected struct TaskStep"},
  };
  for (const auto& [value, error] : errors) {
    auto r = records::task_step_from_json(value);
    ASSERT_FALSE(r) << value.dump();
    EXPECT_EQ(r.error(), error) << value.dump();
  }

  // A list fails as a whole with its first bad element's error.
  json list = json::array({{{"title", "a"}, {"command", "map.zoomFull"}},
                           json::array({"b", "", "map.zoomIn", nullptr}),
                           {{"title", "c"}}});
  auto bad = records::task_steps_from_json(list);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "missing field `command`");
  list.erase(2);
  auto good = records::task_steps_from_json(list);
  ASSERT_TRUE(good) << good.error();
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[1].command, "map.zoomIn");
  EXPECT_EQ(records::task_steps_from_json(nullptr).error(), "invalid type: null, expected a sequence");
}

TEST(StepRecords, ModelNodesEdgesAndSteps) {
  auto node = model::node_from_json(json{{"id", "buffer1"}, {"kind", "tool"}});
  ASSERT_TRUE(node) << node.error();
  EXPECT_EQ(node->x, 0.0f);
  EXPECT_FALSE(node->layer || node->tool || node->name);
  EXPECT_TRUE(node->params.is_null());
  auto from_array = model::node_from_json(json::array({"buffer1", "tool"}));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->id, "buffer1");
  EXPECT_EQ(from_array->kind, model::NodeKind::Tool);
  auto placed = model::node_from_json(json{{"id", "in"}, {"kind", {{"input", nullptr}}}, {"x", 120}, {"y", -40.5},
                                          {"layer", nullptr}, {"name", "Flüsse"}});
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->kind, model::NodeKind::Input);
  EXPECT_EQ(placed->x, 120.0f);
  EXPECT_EQ(placed->y, -40.5f);
  EXPECT_FALSE(placed->layer);
  EXPECT_EQ(placed->name, "Flüsse");

  const std::pair<json, std::string> node_errors[] = {
      {{{"id", "a"}, {"kind", "Tool"}}, "unknown variant `Tool`, expected one of `input`, `tool`, `output`"},
      {{{"id", "a"}, {"kind", {{"tool", true}}}}, "invalid type: boolean, expected unit"},
      {{{"id", "a"}, {"kind", {{"tool", nullptr}, {"input", nullptr}}}},
       "invalid value: map, expected map with a single key"},
      {{{"id", "a"}, {"kind", json::object()}}, "invalid value: map, expected map with a single key"},
      {{{"id", "a"}, {"kind", "tool"}, {"x", "3"}}, "invalid type: string, expected f32"},
      {{{"id", "a"}, {"kind", "tool"}, {"layer", 4}}, "invalid type: integer, expected a string"},
      {{{"kind", "tool"}}, "missing field `id`"},
  };
  for (const auto& [value, error] : node_errors) {
    auto r = model::node_from_json(value);
    ASSERT_FALSE(r) << value.dump();
    EXPECT_EQ(r.error(), error) << value.dump();
  }

  auto edge = model::edge_from_json(json{{"from", "in"}, {"to", "buffer1"}});
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(edge->from_port, "");
  EXPECT_EQ(edge->to_port, "");
  EXPECT_EQ(model::edge_from_json(json{{"from", "in"}}).error(), "missing field `to`");

  // A model step needs "params", though null will do.
  EXPECT_EQ(model::steps_from_json(json::array({{{"tool", "buffer"}}})).error(), "missing field `params`");
  auto steps = model::steps_from_json(json::array({{{"tool", "buffer"}, {"params", nullptr}},
                                                   json::array({"dissolve", {{"field", "Land"}}})}));
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[1].tool, "dissolve");
  EXPECT_EQ((*steps)[1].params, (json{{"field", "Land"}}));
  EXPECT_EQ(model::steps_from_json(json::object()).error(), "invalid type: map, expected a sequence");

  // The graph reader leaves out what fails and keeps the rest.
  auto g = model::graph_from_json(json{
      {"nodes", json::array({json::array({"in", "input", 0, 0, "rivers"}), {{"id", "x"}, {"kind", "Tool"}},
                             {{"id", "out"}, {"kind", "output"}, {"x", 200}}})},
      {"edges", json::array({json::array({"in", "out", "out", "layer"}), {{"from", "in"}}})}});
  ASSERT_TRUE(g) << g.error();
  ASSERT_EQ(g->nodes.size(), 2u);
  EXPECT_EQ(g->nodes[0].layer, "rivers");
  ASSERT_EQ(g->edges.size(), 1u);
  EXPECT_EQ(g->edges[0].to_port, "layer");
}

}  // namespace
