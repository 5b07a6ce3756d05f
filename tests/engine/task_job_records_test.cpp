// Task and job records: object and array forms, defaults, the errors that end
// a read, and the project file keeping them through open and save.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/project.hpp"
#include "engine/records/task_job.hpp"

namespace task_job_records_test {

namespace rec = tolvane::map::records;
using namespace tolvane::engine;

std::expected<Job, std::string> job(std::string_view text) {
  Job j;
  if (auto e = rec::read_document(text, [&](rec::Reader& r) { j = records::read_job(r); })) return std::unexpected(*e);
  return j;
}

std::string before_at(const std::string& e) { return e.substr(0, e.find(" at line ")); }

TEST(TaskRecords, FormsDefaultsAndErrors) {
  auto plain = records::read_task_text(R"({"name": "Rivers", "steps": []})");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->description, "");
  EXPECT_TRUE(plain->steps.empty());
  auto arr = records::read_task_text(R"(["Rivers", "Buffer", [
      {"title": "Add Data", "command": "layer.addData"},
      {"title": "Add Data", "instructions": "Flüsse", "command": "layer.addData", "params": {"z": 1, "path": "rivers.geojson"}},
      ["Zoom", "Look at them", "map.zoomFull"]]]  )"
                                         "\n\t");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->description, "Buffer");
  ASSERT_EQ(arr->steps.size(), 3u);
  EXPECT_TRUE(arr->steps[0].params.is_null());
  EXPECT_EQ(arr->steps[0].instructions, "");
  EXPECT_EQ(arr->steps[1].params["path"], "rivers.geojson");
  EXPECT_EQ(arr->steps[2].command, "map.zoomFull");
  std::string out;
  records::write_task(*arr, out);
  EXPECT_EQ(out,
            R"({"name":"Rivers","description":"Buffer","steps":[)"
            R"({"title":"Add Data","instructions":"","command":"layer.addData","params":null},)"
            R"({"title":"Add Data","instructions":"Flüsse","command":"layer.addData","params":{"path":"rivers.geojson","z":1}},)"
            R"({"title":"Zoom","instructions":"Look at them","command":"map.zoomFull","params":null}]})");
  EXPECT_EQ(records::read_task_text(out)->steps[1].params, arr->steps[1].params);

  const std::pair<const char*, const char*> bad[] = {
      {R"({"name": "Rivers"})", "missing field `steps`"},
      {R"({"name": "Rivers", "Steps": []})", "missing field `steps`"},
      {R"(["Rivers"])", "invalid length 2, expected struct Task with 3 elements"},
      {R"([])", "invalid length 0, expected struct Task with 3 elements"},
      {R"({"name": "a", "steps": [{"instructions": "x"}]})", "missing field `title`"},
      {R"({"name": "a", "steps": [["Add", "Rivers"]]})", "invalid length 2, expected struct TaskStep with 4 elements"},
      {R"({"name": "a", "steps": [["Add"]]})", "invalid length 2, expected struct TaskStep with 4 elements"},
      {R"({"name": "a", "steps": []} {})", "trailing characters"},
      {R"({"name": "a", "name": "b", "steps": []})", "duplicate field `name`"},
  };
  for (const auto& [text, error] : bad) {
    auto r = records::read_task_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(before_at(r.error()), error) << text;
  }
  EXPECT_NE(records::read_task_text("7").error().find("struct Task"), std::string::npos);
}

TEST(JobRecords, FormsDefaultsAndErrors) {
  auto j = job(R"({"id": 1, "name": "Survey", "status": "blocked", "created": 1700000000.5})");
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(j->description, "");
  EXPECT_EQ(j->assigned, "");
  EXPECT_FALSE(j->extent);
  EXPECT_EQ(j->updated, 0.0);
  EXPECT_EQ(j->status, "blocked");
  auto full = job(R"([7, "Kartierung Dreisam", "Ufer", "in progress", "Jonas",
                     {"min_x": 7.8, "min_y": 47.9, "max_x": 7.95, "max_y": 48.0}, 1700000000, 1700000100.25])");
  ASSERT_TRUE(full) << full.error();
  ASSERT_TRUE(full->extent);
  EXPECT_EQ(full->extent->max_x, 7.95);
  std::string out;
  records::write_job(*full, out);
  EXPECT_EQ(out, R"({"id":7,"name":"Kartierung Dreisam","description":"Ufer","status":"in progress","assigned":"Jonas",)"
                 R"("extent":{"min_x":7.8,"min_y":47.9,"max_x":7.95,"max_y":48.0},"created":1700000000.0,"updated":1700000100.25})");
  std::string none;
  records::write_job(*j, none);
  EXPECT_NE(none.find(R"("extent":null)"), std::string::npos);

  const std::pair<const char*, const char*> bad[] = {
      {R"({"id": 1, "name": "Survey", "status": "new", "extent": null})", "missing field `created`"},
      {R"([7, "Survey", "Roads", "done"])", "invalid length 6, expected struct Job with 8 elements"},
      {R"({"id": -1, "name": "a", "status": "new", "created": 0})", "invalid value"},
      {R"({"id": 1.5, "name": "a", "status": "new", "created": 0})", "invalid type"},
  };
  for (const auto& [text, error] : bad) {
    auto r = job(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().starts_with(error)) << text << " → " << r.error();
  }
}

TEST(TaskJobRecords, ProjectKeepsThemThroughOpenAndSave) {
  Project p = Project::create("Dreisam");
  p.tasks.push_back({"Rivers", "Add and buffer", {{"Add", "", "layer.addData", {{"path", "rivers.geojson"}}}}});
  p.jobs.push_back({3, "Survey", "", "new", "", std::nullopt, 1700000000.5, 1700000000.5});
  auto saved = project::save_to_json(p, std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  auto back = Project::from_json(saved->first, false, std::nullopt);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->tasks.size(), 1u);
  EXPECT_EQ(back->tasks[0].steps[0].params["path"], "rivers.geojson");
  ASSERT_EQ(back->jobs.size(), 1u);
  EXPECT_EQ(back->jobs[0].created, 1700000000.5);
  EXPECT_EQ(project::save_to_json(*back, std::nullopt)->first, saved->first);

  // A broken task ends the whole read.
  std::string text = saved->first;
  const auto at = text.find(R"("title":"Add")");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 13, R"("titel":"Add")");
  auto broken = Project::from_json(text, false, std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("missing field `title`"), std::string::npos) << broken.error();
}

}  // namespace task_job_records_test
