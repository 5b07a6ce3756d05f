// Style galleries, tasks and bookmarks written as item files: the bytes are
// the project file's own records, compact, and they read back the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/records/task_job.hpp"
#include "engine/session.hpp"
#include "map/records/json_io.hpp"
#include "map/records/records.hpp"
#include "temp_dir.hpp"

namespace item_files_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;
using tolvane::engine::testing::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Task rivers_task() {
  Task t;
  t.name = "Ströme prüfen";
  t.description = "Check the rivers\nof Saxony";
  t.steps.push_back({"Add rivers", "", "layer.addData", json{{"path", "rivers.geojson"}}});
  t.steps.push_back({"Zoom", "Fit the view", "map.zoomFull", nullptr});
  return t;
}

TEST(ItemFiles, TaskFileIsTheTaskRecord) {
  TempDir dir("tolvane-items-task-");
  Session s(Project::create("Elbe"));
  const std::string path = (dir.path / "rivers.tolvtask").string();
  auto none = s.run("task.save", {{"path", path}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the project has no tasks");
  EXPECT_FALSE(fs::exists(path));

  Task other;
  other.name = "Other";
  s.project.tasks.push_back(rivers_task());
  s.project.tasks.push_back(other);
  const std::string expected =
      R"({"name":"Ströme prüfen","description":"Check the rivers\nof Saxony","steps":[)"
      R"({"title":"Add rivers","instructions":"","command":"layer.addData","params":{"path":"rivers.geojson"}},)"
      R"({"title":"Zoom","instructions":"Fit the view","command":"map.zoomFull","params":null}]})";
  // Named ignoring ASCII case only: the umlauts must match as they are.
  auto saved = s.run("task.save", {{"path", path}, {"task", "ströme PRüFEN"}});
  ASSERT_TRUE(saved) << saved.error();
  const std::string bytes = read_file(path);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(*saved, (json{{"path", path}, {"bytes", expected.size()}}));
  auto back = records::read_task_text(bytes);
  ASSERT_TRUE(back) << back.error();
  std::string again;
  records::write_task(*back, again);
  EXPECT_EQ(again, expected);

  // Without "task": the last task.
  ASSERT_TRUE(s.run("task.save", {{"path", path}}));
  EXPECT_EQ(read_file(path), R"({"name":"Other","description":"","steps":[]})");

  const std::vector<std::pair<json, std::string>> errors = {
      {{{"path", path}, {"task", "STRÖME PRÜFEN"}}, "no task 'STRÖME PRÜFEN'"},
      {{{"task", "Other"}}, "path is required"},
      {{{"path", 3}}, "path is required"},
  };
  for (const auto& [params, error] : errors) {
    auto r = s.run("task.save", params);
    ASSERT_FALSE(r) << params.dump();
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_EQ(read_file(path), R"({"name":"Other","description":"","steps":[]})") << "a failed save leaves the file";
}

TEST(ItemFiles, StyleFileHoldsTheGalleryAsTheProjectWritesIt) {
  TempDir dir("tolvane-items-style-");
  Session s(Project::create("Styles"));
  const std::string path = (dir.path / "gallery.tolvstyle").string();
  auto empty = s.run("style.save", {{"path", path}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "the project has no styles; make one with New Style");
  EXPECT_FALSE(fs::exists(path));

  tolvane::map::StyleItem roads;
  roads.name = "Straßen";
  roads.geometry = tolvane::data::GeometryKind::Polyline;
  roads.transparency = 25;
  tolvane::map::StyleItem parks;
  parks.name = "Parks";
  parks.geometry = tolvane::data::GeometryKind::Polygon;
  s.project.styles = {roads, parks};
  auto saved = s.run("style.save", {{"path", path}});
  ASSERT_TRUE(saved) << saved.error();
  const std::string bytes = read_file(path);

  // The same records, in gallery order, as the project file holds them.
  const json project = json::parse(project::serialize(s.project));
  const json file = json::parse(bytes);
  EXPECT_EQ(file, project["styles"]);
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0]["name"], "Straßen");
  EXPECT_EQ(file[0]["geometry"], "Polyline");
  EXPECT_EQ(file[0]["transparency"], 25);
  EXPECT_EQ(file[1]["geometry"], "Polygon");
  EXPECT_EQ(bytes.find('\n'), std::string::npos) << "item files are compact";
  EXPECT_EQ(bytes.front(), '[');

  // Read back with the project's reader and written again: the same bytes.
  std::vector<tolvane::map::StyleItem> back;
  auto err = tolvane::map::records::read_document(bytes, [&](tolvane::map::records::Reader& r) {
    r.list([&] { back.push_back(tolvane::map::records::read_style_item(r)); });
  });
  ASSERT_FALSE(err) << *err;
  ASSERT_EQ(back.size(), 2u);
  std::string again = "[";
  for (size_t i = 0; i < back.size(); ++i) {
    if (i) again += ',';
    tolvane::map::records::write_style_item(back[i], again);
  }
  again += ']';
  EXPECT_EQ(again, bytes);
}

TEST(ItemFiles, BookmarkSaveGoesThroughTheItemSave) {
  TempDir dir("tolvane-items-bm-");
  Session s(Project::create("Views"));
  const std::string path = (dir.path / "views.tolvbookmarks").string();
  auto none = s.run("bookmark.save", {{"path", path}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the map has no bookmarks; save one with New Bookmark");
  ASSERT_TRUE(s.run("map.goToXY", {{"lon", 13.4050}, {"lat", 52.5200}, {"scale", 25000}}));
  ASSERT_TRUE(s.run("bookmark.add", {{"name", "Mitte"}}));
  EXPECT_EQ(s.run("bookmark.save", json::object()).error(), "path is required");
  const std::string nowhere = (dir.path / "no-folder" / "v.tolvbookmarks").string();
  auto bad = s.run("bookmark.save", {{"path", nowhere}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with(nowhere + ": ")) << bad.error();
  auto saved = s.run("bookmark.save", {{"path", path}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["bytes"], read_file(path).size());
  json doc = json::parse(read_file(path));
  ASSERT_EQ(doc["bookmarks"].size(), 1u);
  EXPECT_NEAR(doc["bookmarks"][0]["lon"].get<double>(), 13.4050, 1e-9);
  EXPECT_NEAR(doc["bookmarks"][0]["metresPerPixel"].get<double>(), 7.0, 1e-6);  // 25,000 × 0.28 mm
}

}  // namespace item_files_test
