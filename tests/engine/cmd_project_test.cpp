// Making, opening, saving and renaming projects through Session::run, and the
// project summary that scripts read first.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/cmd/project/project_cmds.hpp"
#include "engine/cmd/project/summary.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "engine/worldview.hpp"
#include "map/map_view_bounds.hpp"
#include "temp_dir.hpp"

namespace cmd_project_test {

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

// Two countries, one with a hole and one in two parts, names outside ASCII.
const char* kCountries = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Österreich","pop":8900000,"eu":true},
 "geometry":{"type":"Polygon","coordinates":[[[9.53,46.37],[17.16,46.37],[17.16,49.02],[9.53,49.02],[9.53,46.37]],
   [[13.0,47.5],[14.0,47.5],[14.0,48.0],[13.0,48.0],[13.0,47.5]]]}},
{"type":"Feature","properties":{"name":"Ελλάδα","pop":10400000,"eu":true},
 "geometry":{"type":"MultiPolygon","coordinates":[[[[20.15,36.8],[26.6,36.8],[26.6,41.75],[20.15,41.75],[20.15,36.8]]],
   [[[23.5,34.9],[26.3,34.9],[26.3,35.7],[23.5,35.7],[23.5,34.9]]]]}}]})";

const std::string& last_notice(const Session& s) { return s.notices.back().text; }

TEST(CmdProject, NewNamesTheProjectAndClearsHistory) {
  TempDir dir("tolvane-cmdproj-new-");
  Session s(Project::create("Old"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", dir.file("c.geojson", kCountries)}}));
  ASSERT_TRUE(s.run("project.rename", {{"name", "Atlas"}}));
  ASSERT_FALSE(s.undo_stack.empty());

  ASSERT_TRUE(s.run("project.new", nullptr));
  EXPECT_EQ(s.project.name, "Untitled");
  EXPECT_TRUE(s.undo_stack.empty());
  EXPECT_FALSE(s.active_layer);
  ASSERT_EQ(s.project.maps.size(), 1u);
  EXPECT_TRUE(s.project.maps[0].layers.empty());
  ASSERT_TRUE(s.run("project.new", {{"name", ""}}));
  EXPECT_EQ(s.project.name, "");
  ASSERT_TRUE(s.run("project.new", {{"name", 5}}));  // not a text: the default
  EXPECT_EQ(s.project.name, "Untitled");

  auto undo = s.run("edit.undo", nullptr);
  ASSERT_FALSE(undo);
  EXPECT_NE(undo.error().find("nothing to undo"), std::string::npos);
}

TEST(CmdProject, SaveOpenRoundTripKeepsLayersAndNamesFromTheFile) {
  TempDir dir("tolvane-cmdproj-rt-");
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", dir.file("countries.geojson", kCountries)}}));

  // Save without a path and before any save: Save As is needed.
  auto early = s.run("project.save", nullptr);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "this project hasn't been saved yet; use Save As");

  // No extension: ".tolv" is added; the answer and the notice say the path written.
  const std::string bare = (dir.path / "Europe Atlas").string();
  auto saved = s.run("project.saveAs", {{"path", bare}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["path"], bare + ".tolv");
  EXPECT_EQ((*saved)["stripped"], 0);
  EXPECT_EQ(last_notice(s), "Saved " + bare + ".tolv");
  EXPECT_EQ(s.project.name, "Europe Atlas");
  ASSERT_TRUE(fs::exists(bare + ".tolv"));
  const std::string first = read_file(bare + ".tolv");

  // A later save without a path writes the same file again, unchanged.
  auto again = s.run("project.save", nullptr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["path"], fs::absolute(bare + ".tolv").string());
  EXPECT_EQ(read_file(bare + ".tolv"), first);

  // Any other extension is kept as given.
  auto txt = s.run("project.save", {{"path", (dir.path / "copy.txt").string()}});
  ASSERT_TRUE(txt);
  EXPECT_TRUE(fs::exists(dir.path / "copy.txt"));

  // Opening names the project from the file's stem, blanks trimmed.
  fs::copy_file(bare + ".tolv", dir.path / "  Spaced  .tolv");
  Session t(Project::create("Other"));
  ASSERT_TRUE(t.run("project.rename", {{"name", "Before"}}));
  auto opened = t.run("project.open", {{"path", (dir.path / "  Spaced  .tolv").string()}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(t.project.name, "Spaced");
  EXPECT_EQ(last_notice(t), "Opened Spaced");
  EXPECT_TRUE(t.undo_stack.empty());  // opening clears the history
  ASSERT_EQ(t.project.maps.at(0).layers.size(), 1u);
  const auto& layer = t.project.maps[0].layers[0];
  EXPECT_EQ(layer.dataset.size(), 2u);
  EXPECT_EQ(t.active_layer, layer.id);
  auto info = t.run("info.project", nullptr);
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["unsaved"], false);
  EXPECT_EQ((*info)["path"], (dir.path / "  Spaced  .tolv").string());
  EXPECT_EQ((*info)["name"], "Spaced");

  // A long stem is cut to 200 characters (not bytes).
  std::string long_stem;
  for (int i = 0; i < 30; ++i) long_stem += "é";
  for (int i = 0; i < 180; ++i) long_stem += "a";
  fs::copy_file(bare + ".tolv", dir.path / (long_stem + ".tolv"));
  ASSERT_TRUE(t.run("project.open", {{"path", (dir.path / (long_stem + ".tolv")).string()}}));
  EXPECT_EQ(t.project.name, long_stem.substr(0, 30 * 2 + 170));
}

TEST(CmdProject, FailuresLeaveTheOpenProjectAndItsHistory) {
  TempDir dir("tolvane-cmdproj-err-");
  Session s(Project::create("Keep"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", dir.file("c.geojson", kCountries)}}));
  const size_t undo_before = s.undo_stack.size();
  ASSERT_GT(undo_before, 0u);
  const std::string missing = (dir.path / "none.tolv").string();
  const std::string junk = dir.file("junk.tolv", "{\"format\": 1, \"name\": 3}");
  const std::string newer = dir.file("newer.tolv", R"({"format": 7, "name": "x", "maps": [], "active_map": 0})");
  const std::string bad_pkg = dir.file("bad.TOLVPKG", "not a zip");
  struct Case {
    std::string id;
    json params;
    std::string error;  // exact, or a prefix when it ends with "…"
  };
  const std::vector<Case> cases = {
      {"project.open", json::object(), "path is required"},
      {"project.open", {{"path", 7}}, "path is required"},
      {"project.open", {{"path", ""}}, ": cannot make an empty path absolute"},
      {"project.open", {{"path", missing}}, missing + ": No such file or directory"},
      {"project.open", {{"path", junk}}, "not a Tarnwick project: …"},
      {"project.open", {{"path", newer}},
       "this project was saved by a newer Tarnwick (format 7). Update Tarnwick to open it."},
      {"project.open", {{"path", bad_pkg}}, "not a zip archive (or a damaged one)"},
      {"project.open", {{"path", (dir.path / "gone.tolvpkg").string()}},
       (dir.path / "gone.tolvpkg").string() + ": No such file or directory"},
      {"project.openText", json::object(), "text is required"},
      {"project.openText", {{"text", "[1,2"}}, "not a Tarnwick project: …"},
      {"project.saveAs", json::object(), "path is required"},
      {"project.saveAs", {{"path", "/nonexistent-folder-33/x.tolv"}}, "could not save /nonexistent-folder-33/x.tolv: …"},
      {"project.rename", {{"name", "   "}}, "name is required"},
      {"project.rename", json::object(), "name is required"},
  };
  for (const auto& c : cases) {
    auto r = s.run(c.id, c.params);
    ASSERT_FALSE(r) << c.id << " " << c.params.dump();
    if (c.error.ends_with("…"))
      EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << r.error();
    else
      EXPECT_EQ(r.error(), c.error) << c.id << " " << c.params.dump();
    EXPECT_EQ(s.project.name, "Keep") << c.id;
    EXPECT_EQ(s.project.maps.at(0).layers.size(), 1u);
    EXPECT_EQ(s.undo_stack.size(), undo_before);
  }
  EXPECT_FALSE(s.project_path);
}

// Runs `f` with files limited to `bytes` (writes past it fail with EFBIG
// instead of raising SIGXFSZ), which binds root too, unlike folder permissions.
template <class F>
auto with_file_size_limit(rlim_t bytes, F f) {
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  lim.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &lim);
  auto r = f();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  return r;
}

TEST(CmdProject, FailedSaveKeepsTheOldFileWhole) {
  TempDir dir("tolvane-cmdproj-keep-");
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", dir.file("c.geojson", kCountries)}}));
  const std::string path = (dir.path / "atlas.tolv").string();
  ASSERT_TRUE(s.run("project.saveAs", {{"path", path}}));
  const std::string before = read_file(path);
  ASSERT_GT(before.size(), 600u);
  ASSERT_TRUE(s.run("project.rename", {{"name", "Changed"}}));

  auto r = with_file_size_limit(512, [&] { return s.run("project.save", nullptr); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not save " + path + ": ")) << r.error();
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ((*s.run("info.project", nullptr))["unsaved"], true);

  // Save As that fails puts the old name back.
  auto as = with_file_size_limit(512, [&] { return s.run("project.saveAs", {{"path", (dir.path / "renamed.tolv").string()}}); });
  ASSERT_FALSE(as);
  EXPECT_EQ(s.project.name, "Changed");
  EXPECT_FALSE(fs::exists(dir.path / "renamed.tolv"));
  // No temporary file is left beside the project.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"atlas.tolv", "c.geojson"}));
}

TEST(CmdProject, RenameIsOneUndoStepAndMarksUnsaved) {
  Session s(Project::create("Untitled"));
  auto info = s.run("info.project", nullptr);
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["path"], nullptr);
  EXPECT_EQ((*info)["unsaved"], false);
  ASSERT_TRUE(s.run("project.rename", {{"name", "  Rivers of Europe \t"}}));
  EXPECT_EQ(s.project.name, "Rivers of Europe");
  EXPECT_EQ((*s.run("info.project", nullptr))["unsaved"], true);
  ASSERT_TRUE(s.run("edit.undo", nullptr));
  EXPECT_EQ(s.project.name, "Untitled");
  ASSERT_TRUE(s.run("edit.redo", nullptr));
  EXPECT_EQ(s.project.name, "Rivers of Europe");
}

TEST(CmdProject, OpenTextAndPackages) {
  TempDir dir("tolvane-cmdproj-text-");
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", dir.file("c.geojson", kCountries)}}));
  auto text = project::serialize(s.project);

  Session t(Project::create("Untitled"));
  ASSERT_TRUE(t.run("project.openText", {{"text", text}, {"fileName", "from mail.tolv"}}));
  EXPECT_EQ(t.project.name, "from mail");
  EXPECT_EQ(t.project.maps.at(0).layers.size(), 1u);
  EXPECT_FALSE(t.project_path);

  // A package is a ZIP holding the project; zip(1) makes it independently.
  const fs::path inner = dir.path / "pkg" / "Atlas.tolv";
  fs::create_directories(inner.parent_path());
  std::ofstream(inner, std::ios::binary) << text;
  std::ofstream(dir.path / "pkg" / "readme.txt") << "hello";
  const fs::path pkg = dir.path / "Atlas.TOLVPKG";
  std::string cmd = "cd '" + (dir.path / "pkg").string() + "' && zip -q -X '" + pkg.string() +
                    "' readme.txt Atlas.tolv";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "zip is not installed";
  auto r = t.run("project.open", {{"path", pkg.string()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(t.project.maps.at(0).layers.size(), 1u);
  EXPECT_EQ(t.opened_package->path, fs::canonical(pkg).string());
  EXPECT_FALSE(t.project_path);
  auto save = t.run("project.save", nullptr);
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error(), "this project hasn't been saved yet; use Save As");

  // A ZIP without a project in it.
  const fs::path empty = dir.path / "empty.tolvpkg";
  std::system(("cd '" + (dir.path / "pkg").string() + "' && zip -q -X '" + empty.string() + "' readme.txt").c_str());
  auto none = t.run("project.open", {{"path", empty.string()}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the package holds no project or map");
}

TEST(CmdProject, SetNameFromPath) {
  struct Case {
    std::string path, name;
  };
  const std::vector<Case> cases = {
      {"/a/b/World.tolv", "World"},   {"rel/x.y.tolv", "x.y"},      {"/a/.hidden", ".hidden"},
      {"/a/..", "keep"},              {"/a/  .tolv", "keep"},       {"noext", "noext"},
      {"/a/\xff\xfe.tolv", "keep"},   {"/a/ Ünïcode .tolv", "Ünïcode"},
  };
  for (const auto& c : cases) {
    Project p = Project::create("keep");
    cmd::project::set_name_from_path(p, c.path);
    EXPECT_EQ(p.name, c.name) << c.path;
  }
}

TEST(CmdProjectInfo, LayersTablesFiltersAndFields) {
  TempDir dir("tolvane-cmdproj-info-");
  Session s(Project::create("Atlas"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", dir.file("Countries.geojson", kCountries)}}));
  ASSERT_TRUE(s.run("layer.addData", {{"path", TOLVANE_FIXTURES "/cities.geojson"}}));
  auto info = s.run("info.project", nullptr);
  ASSERT_TRUE(info) << info.error();
  const json& j = *info;
  // Keys sorted: activeLayer first, unsaved last.
  EXPECT_EQ(j.begin().key(), "activeLayer");
  EXPECT_EQ(std::prev(j.end()).key(), "unsaved");
  EXPECT_EQ(j["name"], "Atlas");
  EXPECT_EQ(j["maps"], json::array({"Map"}));
  EXPECT_EQ(j["basemap"], "paper");
  EXPECT_EQ(j["projection"], "mercator");
  ASSERT_EQ(j["layers"].size(), 2u);

  json countries;
  for (const auto& l : j["layers"])
    if (l["name"] == "Countries") countries = l;
  ASSERT_TRUE(countries.is_object()) << j["layers"].dump();
  EXPECT_EQ(countries["type"], "Polygon");
  EXPECT_EQ(countries["features"], 2);
  EXPECT_EQ(countries["renderer"], "Single Symbol");
  EXPECT_EQ(countries["selected"], 0);
  EXPECT_EQ(countries["definitionQuery"], nullptr);
  EXPECT_EQ(countries["labels"], nullptr);
  EXPECT_EQ(countries["labelClasses"], nullptr);
  EXPECT_EQ(countries["group"], nullptr);
  // Box of every ring by hand: west 9.53, south 34.9, east 26.6, north 49.02.
  EXPECT_EQ(countries["extent"], json::array({9.53, 34.9, 26.6, 49.02}));
  // The GeoJSON reader lists fields by name; the entry keeps the dataset's order.
  EXPECT_EQ(countries["fields"], json::array({"eu (Boolean)", "name (Text)", "pop (Long)"}));
  EXPECT_TRUE(countries["source"].get<std::string>().ends_with("Countries.geojson"));

  // Name filters are trimmed and case-blind; blanks filter nothing.
  auto names = [&](json params) {
    std::vector<std::string> out;
    auto r = s.run("info.project", params);
    for (const auto& l : (*r)["layers"]) out.push_back(l["name"]);
    return out;
  };
  EXPECT_EQ(names({{"nameFilter", " OUNTR "}}), std::vector<std::string>{"Countries"});
  EXPECT_EQ(names({{"nameFilter", "rail"}}), std::vector<std::string>{});
  EXPECT_EQ(names({{"nameFilter", "   "}}).size(), 2u);

  auto no_fields = s.run("info.project", {{"includeFields", false}});
  ASSERT_EQ((*no_fields)["layers"].size(), 2u);
  for (const auto& l : (*no_fields)["layers"]) EXPECT_FALSE(l.contains("fields"));
  auto text_no = s.run("info.project", {{"includeFields", "no"}});
  for (const auto& l : (*text_no)["layers"]) EXPECT_FALSE(l.contains("fields"));
}

TEST(CmdProjectInfo, ExtentRoundingAndEmptyBoxes) {
  using cmd::project::extent_json;
  EXPECT_EQ(extent_json({12.34567849, -12.3456785, 12.3456785, 1}),
            json::array({12.345678, -12.345679, 12.345679, 1.0}));
  EXPECT_EQ(extent_json({}), nullptr);
  EXPECT_EQ(extent_json({5, 0, 4, 1}), nullptr);
  EXPECT_EQ(extent_json({std::nan(""), 0, 1, 1}), nullptr);
}

TEST(CmdProjectInfo, ViewBoundsOfAPlainMercatorView) {
  // Corners ±1,000,000 m invert to ±8.983153° longitude and ±8.946574° latitude.
  Map m = Map::create("Map");
  m.camera.center = {0, 0};
  m.camera.res = 1000;
  auto box = tolvane::map::visible_lon_lat_bounds(m, 2000, 2000);
  EXPECT_NEAR(box.min_x, -8.983153, 1e-6);
  EXPECT_NEAR(box.max_x, 8.983153, 1e-6);
  EXPECT_NEAR(box.min_y, -8.946574, 1e-6);
  EXPECT_NEAR(box.max_y, 8.946574, 1e-6);

  Session s(Project::create("x"));
  s.project.maps.clear();
  auto info = s.run("info.project", nullptr);
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["activeMap"], "Map");
  EXPECT_TRUE((*info)["extent"].is_array());
  EXPECT_EQ((*info)["layers"], json::array());
}

}  // namespace cmd_project_test

namespace cmd_project_test {

TEST(CmdProject, SampleWorldAtlasFollowsTheWorldview) {
  using tolvane::engine::worldview::Worldview;
  const Worldview before = tolvane::engine::worldview::get();
  for (Worldview view : {Worldview::Default, Worldview::China}) {
    tolvane::engine::worldview::set(view);
    Session s(Project::create("Untitled"));
    ASSERT_TRUE(s.run("project.rename", {{"name", "Mine"}}));
    ASSERT_TRUE(s.run("project.sample", nullptr));
    EXPECT_EQ(s.project.name, "World Atlas");
    EXPECT_TRUE(s.undo_stack.empty());
    ASSERT_EQ(s.project.maps.size(), 2u);
    const Map& world = s.project.maps[0];
    const Map& china = s.project.maps[1];
    EXPECT_EQ(world.name, "World");
    EXPECT_EQ(world.basemap, tolvane::map::Basemap::Ocean);
    EXPECT_EQ(world.bookmarks.size(), 5u);
    ASSERT_EQ(world.layers.size(), 2u);  // top first
    EXPECT_EQ(world.layers[0].name, "Cities");
    EXPECT_EQ(world.layers[1].name, "Countries");
    EXPECT_EQ(world.layers[1].dataset.size(), 177u);
    EXPECT_TRUE(world.layers[1].labels.enabled);
    EXPECT_FALSE(world.layers[0].labels.enabled);
    EXPECT_TRUE(std::holds_alternative<tolvane::map::ProportionalRenderer>(world.layers[0].renderer.v));
    // 10°E on the Web Mercator sphere: 6378137 × 10π/180.
    EXPECT_NEAR(world.camera.center[0], 1113194.9079327357, 1e-6);
    EXPECT_EQ(world.camera.res, 26000.0);
    EXPECT_EQ(china.name, "China");
    EXPECT_EQ(china.basemap, tolvane::map::Basemap::Blank);
    ASSERT_EQ(china.tiles.size(), 7u);
    EXPECT_EQ(china.tiles[0].name, "Tianditu Labels");
    EXPECT_EQ(china.tiles[6].name, "Tianditu Streets");
    EXPECT_EQ(china.bookmarks.size(), 1u);
    EXPECT_EQ(s.project.active_map, view == Worldview::China ? 1u : 0u);
    if (view == Worldview::Default) {
      EXPECT_EQ(s.active_layer, world.layers[1].id);
    } else {
      EXPECT_FALSE(s.active_layer);  // the China map has no countries layer
    }
    EXPECT_FALSE(s.project_path);
    // The sample saves and opens like any project.
    TempDir dir("tolvane-cmdproj-sample-");
    const std::string path = (dir.path / "atlas.tolv").string();
    ASSERT_TRUE(s.run("project.saveAs", {{"path", path}}));
    Session t(Project::create("x"));
    ASSERT_TRUE(t.run("project.open", {{"path", path}}));
    EXPECT_EQ(project::serialize(t.project), project::serialize(s.project));
  }
  tolvane::engine::worldview::set(before);
}

}  // namespace cmd_project_test
