// Guided tasks: making, editing, running as one undo step, saving to a task
// file and importing it, with the refusals of steps that touch files.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
using tolvane::engine::testing::TempDir;

std::string error_of(const CommandResult& r) { return r ? "ok: " + r->dump() : r.error(); }

json step(std::string title, std::string command, json params = nullptr) {
  return json{{"title", std::move(title)}, {"command", std::move(command)}, {"params", std::move(params)}};
}

TEST(CmdTask, NewNamesStepsAndLimits) {
  Session s(Project::create("Survey"));
  EXPECT_EQ(*s.run("task.new", json::object()), (json{{"task", "Task"}}));
  EXPECT_EQ(*s.run("task.new", {{"name", "  task "}}), (json{{"task", "task 2"}}));
  EXPECT_EQ(*s.run("task.new", {{"name", "TASK"}}), (json{{"task", "TASK 3"}}));
  EXPECT_EQ(*s.run("task.new", {{"name", std::string(210, 'k')}}), (json{{"task", std::string(200, 'k')}}));

  EXPECT_EQ(error_of(s.run("task.new", {{"steps", nullptr}})), "steps: invalid type: null, expected a sequence");
  EXPECT_EQ(error_of(s.run("task.new", {{"steps", json::array({{{"title", "Zoom"}}})}})),
            "steps: missing field `command`");
  EXPECT_EQ(error_of(s.run("task.new", {{"steps", json::array({step("Fly", "map.fly")})}})),
            "step 'Fly' runs an unknown command 'map.fly'");
  EXPECT_EQ(s.project.tasks.size(), 4u) << "failures add no task";

  // "steps" wins over "fromHistory"; 250 steps keep the first 200.
  json many = json::array();
  for (int i = 0; i < 250; ++i) many.push_back(step("Zoom " + std::to_string(i), "map.zoomIn"));
  ASSERT_TRUE(s.run("task.new", {{"name", "Long"}, {"steps", many}, {"fromHistory", true}, {"description", " d "}}));
  EXPECT_EQ(s.project.tasks.back().steps.size(), 200u);
  EXPECT_EQ(s.project.tasks.back().steps.back().title, "Zoom 199");
  EXPECT_EQ(s.project.tasks.back().description, " d ");
  EXPECT_EQ(error_of(s.run("task.addStep", {{"task", "long"}, {"title", "x"}, {"command", "map.zoomOut"}})),
            "a task has at most 200 steps");
}

TEST(CmdTask, StepEditsAndTheirRefusals) {
  Session s(Project::create("Survey"));
  EXPECT_EQ(error_of(s.run("task.addStep", {{"title", "Zoom"}, {"command", "map.zoomIn"}})), "the project has no tasks");
  ASSERT_TRUE(s.run("task.new", {{"name", "Walk"}}));
  // The "task" member names the task; the step reader passes it over.
  EXPECT_EQ(*s.run("task.addStep", {{"task", "WALK"}, {"title", "In"}, {"command", "map.zoomIn"}}), (json{{"steps", 1}}));
  EXPECT_EQ(*s.run("task.addStep", {{"title", "Out"}, {"command", "map.zoomOut"}, {"instructions", "twice"}}),
            (json{{"steps", 2}}));
  EXPECT_EQ(*s.run("task.addStep", {{"title", "Full"}, {"command", "map.zoomFull"}}), (json{{"steps", 3}}));

  const std::pair<json, std::string> refusals[] = {
      {{{"command", "map.zoomIn"}}, "a step needs a title and a command: missing field `title`"},
      {{{"title", "Again"}, {"command", "task.run"}}, "'task.run' can't be a task step"},
      {{{"title", "Fly"}, {"command", "map.Zoomin"}}, "'map.Zoomin' can't be a task step"},
      {{{"title", "In"}, {"command", "map.zoomIn"}, {"task", "Ride"}}, "no task 'Ride'"},
  };
  for (const auto& [params, error] : refusals) EXPECT_EQ(error_of(s.run("task.addStep", params)), error);

  const std::pair<std::pair<std::string, json>, std::string> edits[] = {
      {{"task.editStep", {{"step", 0}}}, "title or instructions is required"},
      {{"task.editStep", {{"step", 0}, {"title", "  "}}}, "a step needs a title"},
      {{"task.editStep", {{"title", "In"}}}, "step is required"},
      {{"task.editStep", {{"step", 0}, {"title", " In "}, {"instructions", ""}}}, "step 0 already reads so"},
      {{"task.editStep", {{"step", 3}, {"title", "x"}}}, "Walk has 3 steps"},
      {{"task.run", {{"step", 1.0}}}, "step must be a whole number from 0, not 1.0"},
      {{"task.run", {{"step", "1"}}}, "step must be a whole number from 0, not \"1\""},
      {{"task.removeStep", {{"step", -1}}}, "step must be a whole number from 0, not -1"},
      {{"task.moveStep", {{"step", 2}}}, "to is required"},
      {{"task.moveStep", {{"step", 2}, {"to", "0"}}}, "to must be a whole number from 0, not \"0\""},
      {{"task.moveStep", {{"step", 2}, {"to", 2}}}, "step 2 is already there"},
      {{"task.moveStep", {{"step", 2}, {"to", 5}}}, "Walk has 3 steps"},
      {{"task.remove", json::object()}, "task is required"},
      {{"task.remove", {{"task", "Ride"}}}, "no task 'Ride'"},
  };
  for (const auto& [call, error] : edits) EXPECT_EQ(error_of(s.run(call.first, call.second)), error) << call.first;

  EXPECT_EQ(*s.run("task.editStep", {{"step", 1}, {"title", " Zoom out "}}), (json{{"step", 1}}));
  EXPECT_EQ(*s.run("task.moveStep", {{"step", 2}, {"to", 0}}), (json{{"step", 0}}));
  const auto& steps = s.project.tasks[0].steps;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].title, "Full");
  EXPECT_EQ(steps[1].title, "In");
  EXPECT_EQ(steps[2].title, "Zoom out");
  EXPECT_EQ(steps[2].instructions, "twice");
  EXPECT_EQ(*s.run("task.removeStep", {{"step", 0}}), (json{{"steps", 2}}));

  // Two tasks sharing a name ignoring case both go.
  ASSERT_TRUE(s.run("task.new", {{"name", "walk"}, {"imported", true}}));
  EXPECT_EQ(s.project.tasks.back().name, "walk 2");
  s.project.tasks.back().name = "wALK";
  ASSERT_TRUE(s.run("task.remove", {{"task", "Walk"}}));
  EXPECT_TRUE(s.project.tasks.empty());
}

TEST(CmdTask, RunIsOneUndoStepAndAFailureUndoesEveryStep) {
  Session s(Project::create("Survey"));
  ASSERT_TRUE(s.run("task.new", {{"name", "Maps"},
                                 {"steps", json::array({step("Second map", "map.new", {{"name", "Zweite"}}),
                                                        step("Rename", "map.rename", {{"name", "Übersicht"}})})}}));
  const size_t undo_before = s.undo_stack.size();
  auto ran = s.run("task.run", json::object());
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ((*ran)["task"], "Maps");
  ASSERT_EQ((*ran)["ran"].size(), 2u);
  EXPECT_EQ((*ran)["ran"][1]["title"], "Rename");
  ASSERT_EQ(s.project.maps.size(), 2u);
  EXPECT_EQ(s.project.maps[1].name, "Übersicht");
  EXPECT_EQ(s.undo_stack.size(), undo_before + 1);
  ASSERT_TRUE(s.run("edit.undo", json::object()));
  EXPECT_EQ(s.project.maps.size(), 1u);

  // The second step fails: the first step's map is gone again.
  ASSERT_TRUE(s.run("task.addStep", {{"title", "Open", }, {"command", "map.activate"}, {"params", {{"name", "Nirgendwo"}}}}));
  auto failed = s.run("task.run", json::object());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("step 3 (map.activate): ")) << failed.error();
  EXPECT_EQ(s.project.maps.size(), 1u);
  EXPECT_EQ(s.project.maps[0].name, "Map");

  // One step only.
  auto one = s.run("task.run", {{"step", 0}});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(s.project.maps.size(), 2u);
  EXPECT_EQ(error_of(s.run("task.run", {{"step", 3}})), "Maps has 3 steps");

  ASSERT_TRUE(s.run("task.new", {{"name", "Loop"}, {"steps", json::array({step("Again", "task.run")})}}));
  EXPECT_EQ(error_of(s.run("task.run", {{"task", "loop"}})), "step 1 would run another task");
}

TEST(CmdTask, FilesMadeTasksAndImports) {
  TempDir dir("tolvane-task-");
  const std::string rivers = dir.file("rivers.geojson",
                                      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"Elbe"},)"
                                      R"("geometry":{"type":"LineString","coordinates":[[13.7,51.05],[13.75,51.06]]}}]})");
  Session s(Project::create("Survey"));
  // Made here: a step that reads a file runs.
  ASSERT_TRUE(s.run("task.new", {{"name", "Load"}, {"steps", json::array({step("Add", "layer.addData", {{"path", rivers}})})}}));
  ASSERT_TRUE(s.run("task.run", json::object()));
  EXPECT_EQ(s.active_map().layers.size(), 1u);

  // Saved to a task file and imported: refused, since the file's steps touch files.
  const std::string file = (dir.path / "load.tolvtask").string();
  ASSERT_TRUE(s.run("task.save", {{"path", file}}));
  EXPECT_EQ(error_of(s.run("task.import", {{"path", file}})),
            "step 1 (layer.addData) reads or writes files or runs a script, which imported tasks can't do");

  // A task that touches nothing imports under a numbered name and runs.
  const std::string zoom = R"({"name":"load","description":"Blick","steps":[)"
                           R"({"title":"In","instructions":"","command":"map.zoomIn","params":null}]})";
  EXPECT_EQ(*s.run("task.import", {{"text", zoom}}), (json{{"task", "load 2"}}));
  EXPECT_EQ(s.project.tasks.back().description, "Blick");
  ASSERT_TRUE(s.run("task.run", json::object()));
  // Not made here: a file step added later is refused when it runs.
  ASSERT_TRUE(s.run("task.addStep", {{"title", "Add", }, {"command", "layer.addData"}, {"params", {{"path", rivers}}}}));
  EXPECT_EQ(error_of(s.run("task.run", json::object())),
            "step 2 (layer.addData) reads or writes files or runs a script, which a task from a file can't do; make "
            "a new task with that step to run it");

  EXPECT_EQ(error_of(s.run("task.import", {{"text", R"({"name":"x"})"}})).rfind("not a Tarnwick task: missing field `steps`", 0), 0u);
  EXPECT_EQ(error_of(s.run("task.import", json::object())), "path or text is required");
}

}  // namespace
