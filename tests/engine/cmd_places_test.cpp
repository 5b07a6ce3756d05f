// Placing the view (coordinates, map links, turning, tilting, scale),
// bookmarks and their file, and the project's maps, through the session.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "run_cli.hpp"
#include "temp_dir.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"

namespace cmd_places_test {

using namespace tolvane::engine;
using nlohmann::json;

constexpr double kR = 6378137.0;

double merc_y(double lat) { return std::log(std::tan(M_PI / 4 + lat * M_PI / 360)) * kR; }

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TempDir : tolvane::engine::testing::TempDir {
  TempDir() : tolvane::engine::testing::TempDir("tolvane-cmd-places-") {}
};

TEST(CmdPlaces, GoToCoordinatesAppliesTheViewLimits) {
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("map.goToXY", {{"x", " 13.4 "}, {"y", "52.5"}, {"scale", 25000}, {"bearing", 540}, {"pitch", 120}}));
  const auto& c = s.active_map().camera;
  EXPECT_NEAR(c.center[0], 13.4 * M_PI / 180 * kR, 1e-6);
  EXPECT_NEAR(c.center[1], merc_y(52.5), 1e-6);
  EXPECT_DOUBLE_EQ(c.bearing, 180);
  EXPECT_DOUBLE_EQ(c.pitch, 85);
  // 1:25,000 with 0.28 mm pixels is 7 m on the ground, cos(52.5°) of a map unit there.
  EXPECT_NEAR(c.res * std::cos(52.5 * M_PI / 180), 7.0, 1e-3);

  const auto before = s.active_map().camera;
  struct Bad {
    json params;
    const char* error;
  };
  for (const auto& b : std::vector<Bad>{{{{"lat", 1}}, "lon is required"},
                                        {{{"lon", 1}}, "lat is required"},
                                        {{{"lon", 180.0001}, {"lat", 0}},
                                         "longitude must be within ±180 and latitude within ±90"},
                                        {{{"lon", 0}, {"lat", 0}, {"bearing", "east"}}, "bearing must be a number of degrees"},
                                        {{{"lon", 0}, {"lat", 0}, {"pitch", true}}, "pitch must be a number of degrees"}}) {
    EXPECT_EQ(s.run("map.goToXY", b.params).error(), b.error) << b.params.dump();
    EXPECT_EQ(s.active_map().camera, before);
  }
  ASSERT_TRUE(s.run("map.goToXY", {{"lon", 180}, {"lat", 90}, {"bearing", nullptr}}));
  EXPECT_DOUBLE_EQ(s.active_map().camera.bearing, 180);
}

TEST(CmdPlaces, MapLinksReadEveryFormAndRoundTrip) {
  Session s(Project::create("Untitled"));
  for (const char* url : {"https://example.org/map?x=1#15.5/40.7484/-73.9857/30/60", "#map=15.5/40.7484/-73.9857/30/60",
                          "#x=1&map=15.5/40.7484/-73.9857/30/60", " 15.5/40.7484/-73.9857/30/60 ", "#foo=15.5/40.7484/-73.9857/30/60"}) {
    auto r = s.run("map.goToLink", {{"url", url}});
    ASSERT_TRUE(r) << url << ": " << r.error();
    EXPECT_EQ(*r, (json{{"lon", -73.9857}, {"lat", 40.7484}, {"zoom", 15.5}, {"bearing", 30.0}, {"pitch", 60.0}})) << url;
    const auto& c = s.active_map().camera;
    EXPECT_NEAR(c.center[1], merc_y(40.7484), 1e-6);
    // Zoom 15.5 of 512-pixel tiles: the equator over 512 * 2^15.5 pixels, in map units.
    EXPECT_NEAR(c.res, 40075016.68557849 / (512 * std::exp2(15.5)), 1e-9);
  }
  auto link = s.run("map.link", json::object());
  ASSERT_TRUE(link);
  EXPECT_EQ((*link)["hash"], "#15.5/40.7484/-73.9857/30/60");

  for (const char* bad : {"https://example.org/?z=3", "31/0/0", "3/91/0", "3/0/181", "3/0", "3/0/0/", "3//0/0"})
    EXPECT_EQ(s.run("map.goToLink", {{"url", bad}}).error(),
              "the link has no map position (#zoom/lat/lon[/bearing[/pitch]])")
        << bad;
  EXPECT_EQ(s.run("map.goToLink", json::object()).error(), "url is required");

  ASSERT_TRUE(s.run("map.goToLink", {{"url", "3/0/0"}}));
  EXPECT_EQ((*s.run("map.link", json::object()))["hash"], "#3/0/0");
  ASSERT_TRUE(s.run("map.setPitch", {{"pitch", 0.05}}));
  EXPECT_EQ((*s.run("map.link", json::object()))["hash"], "#3/0/0/0/0.1");
}

TEST(CmdPlaces, TurnTiltAndScale) {
  Session s(Project::create("Untitled"));
  struct Step {
    const char* id;
    json params;
    json want;
  };
  const std::vector<Step> steps = {
      {"map.setBearing", {{"bearing", 90}}, {{"bearing", 90.0}}},
      {"map.setBearing", {{"bearing", 270}}, {{"bearing", -90.0}}},
      {"map.setBearing", {{"bearing", -180}}, {{"bearing", 180.0}}},
      {"map.setBearing", {{"bearing", 175}}, {{"bearing", 175.0}}},
      {"map.setBearing", {{"bearing", nullptr}, {"by", 15}}, {{"bearing", -170.0}}},
      {"map.setBearing", {{"bearing", "45"}}, {{"bearing", 45.0}}},
      {"map.setPitch", {{"pitch", 100}}, {{"pitch", 85.0}}},
      {"map.setPitch", {{"pitch", 60}}, {{"pitch", 60.0}}},
      {"map.setPitch", {{"by", -70}}, {{"pitch", 0.0}}},
      {"map.setPitch", {{"pitch", 0.0000001}}, {{"pitch", 0.0}}},
  };
  for (const auto& st : steps) {
    auto r = s.run(st.id, st.params);
    ASSERT_TRUE(r) << st.params.dump() << r.error();
    EXPECT_EQ(*r, st.want) << st.id << " " << st.params.dump();
  }
  EXPECT_EQ(s.run("map.setBearing", {{"by", "x"}}).error(), "by must be a number of degrees");
  EXPECT_EQ(s.run("map.setBearing", json::object()).error(),
            "bearing (degrees clockwise from north) or by (degrees to turn) is required");
  EXPECT_TRUE(s.run("map.setBearing", {{"bearing", 1e308}, {"by", 1}}));
  EXPECT_EQ(s.run("map.setPitch", json::object()).error(),
            "pitch (degrees of tilt, 0 to 85) or by (degrees to tilt further) is required");
  EXPECT_EQ(s.run("map.setScale", json::object()).error(), "scale is required");

  ASSERT_TRUE(s.run("map.goToXY", {{"lon", 0}, {"lat", 0}, {"bearing", 30}, {"pitch", 45}}));
  const auto res = s.active_map().camera.res;
  ASSERT_TRUE(s.run("map.setScale", {{"scale", -1000}}));
  EXPECT_EQ(s.active_map().camera.res, res);
  ASSERT_TRUE(s.run("map.setScale", {{"scale", 25000}}));
  EXPECT_NEAR(s.active_map().camera.res, 7.0, 1e-9);
  ASSERT_TRUE(s.run("map.resetNorth", json::object()));
  EXPECT_EQ(s.active_map().camera.bearing, 0);
  EXPECT_EQ(s.active_map().camera.pitch, 0);
  EXPECT_NEAR(s.active_map().camera.res, 7.0, 1e-9);
  EXPECT_TRUE(s.undo_stack.empty()) << "view commands take no undo step";
}

TEST(CmdPlaces, BookmarkNamesAndEdits) {
  Session s(Project::create("Untitled"));
  auto add = [&](json p) {
    auto r = s.run("bookmark.add", p);
    return r ? (*r)["name"].get<std::string>() : "error: " + r.error();
  };
  EXPECT_EQ(add(json::object()), "Bookmark 1");
  EXPECT_EQ(add({{"name", "Bookmark 3"}}), "Bookmark 3");
  EXPECT_EQ(add({{"name", "Bookmark 07"}}), "Bookmark 07");
  EXPECT_EQ(add(json::object()), "Bookmark 4");
  EXPECT_EQ(add({{"name", " Home "}}), "Home");
  EXPECT_EQ(add({{"name", "home"}}), "home 2");
  EXPECT_EQ(add({{"name", "HOME"}}), "HOME 3");
  std::string long_name(130, 'x');
  EXPECT_EQ(add({{"name", long_name}}), std::string(120, 'x'));
  EXPECT_EQ(add({{"name", long_name}}), std::string(118, 'x') + " 2");
  EXPECT_EQ(add({{"map", 3}}), "error: map must be a map's name");
  EXPECT_EQ(add({{"map", "Elsewhere"}}), "error: no map 'Elsewhere'");

  auto r = s.run("bookmark.rename", {{"name", "home 2"}, {"newName", "HOME 2"}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["name"], "HOME 2");
  r = s.run("bookmark.rename", {{"name", "Bookmark 07"}, {"newName", "HOME 2"}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["name"], "HOME 2 2");
  EXPECT_EQ(s.run("bookmark.rename", {{"name", "home"}, {"newName", " "}}).error(), "newName is required");
  EXPECT_EQ(s.run("bookmark.remove", {{"name", "nowhere"}}).error(), "no bookmark 'nowhere'");
  ASSERT_TRUE(s.run("bookmark.describe", {{"name", "Home"}, {"description", "  Zuhause, Straße 1 "}}));
  EXPECT_EQ(s.active_map().bookmarks[4].description, "Zuhause, Straße 1");

  ASSERT_TRUE(s.run("bookmark.move", {{"name", "HOME 3"}, {"to", -3}}));
  EXPECT_EQ(s.active_map().bookmarks.front().name, "HOME 3");
  ASSERT_TRUE(s.run("bookmark.move", {{"name", "HOME 3"}, {"to", 999}}));
  EXPECT_EQ(s.active_map().bookmarks.back().name, "HOME 3");
  ASSERT_TRUE(s.run("bookmark.move", {{"name", "HOME 3"}, {"to", "2"}}));
  EXPECT_EQ(s.active_map().bookmarks[2].name, "HOME 3");
  EXPECT_EQ(s.run("bookmark.move", {{"name", "HOME 3"}}).error(), "to is required (an index)");

  const size_t count = s.active_map().bookmarks.size();
  ASSERT_TRUE(s.run("bookmark.remove", {{"name", "bookmark 1"}}));
  EXPECT_EQ(s.active_map().bookmarks.size(), count - 1);
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(s.active_map().bookmarks.size(), count);
}

TEST(CmdPlaces, BookmarksTravelBetweenMapsAndThroughTheirFile) {
  TempDir dir;
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("map.goToXY", {{"lon", 2.3522}, {"lat", 48.8566}, {"scale", 50000}, {"bearing", 20}}));
  ASSERT_TRUE(s.run("bookmark.add", {{"name", "Paris"}, {"description", "Île de la Cité"}}));
  ASSERT_TRUE(s.run("map.goToXY", {{"lon", -122.4194}, {"lat", 37.7749}, {"scale", 50000}, {"bearing", 0}}));
  ASSERT_TRUE(s.run("bookmark.add", {{"name", "San Francisco"}}));
  ASSERT_TRUE(s.run("map.goToXY", {{"lon", 2.3522}, {"lat", 48.8566}, {"scale", 50000}, {"bearing", 20}}));
  ASSERT_TRUE(s.run("bookmark.update", {{"name", "Paris"}}));

  const auto path = (dir.path / "places.tolvbookmarks").string();
  auto saved = s.run("bookmark.save", {{"path", path}});
  ASSERT_TRUE(saved) << saved.error();
  json doc = json::parse(slurp(dir.path / "places.tolvbookmarks"));
  EXPECT_EQ(doc["type"], "tolvaneBookmarks");
  ASSERT_EQ(doc["bookmarks"].size(), 2u);
  const auto& paris = doc["bookmarks"][0];
  EXPECT_NEAR(paris["lon"].get<double>(), 2.3522, 1e-9);
  EXPECT_NEAR(paris["lat"].get<double>(), 48.8566, 1e-9);
  EXPECT_NEAR(paris["metresPerPixel"].get<double>(), 14.0, 1e-6);  // 1:50,000 at 0.28 mm
  EXPECT_EQ(doc["bookmarks"][1].size(), 4u) << "no bearing, pitch or description written when unset";

  // Another map takes the bookmark through longitude, latitude and ground size.
  ASSERT_TRUE(s.run("map.new", {{"name", "Second"}}));
  ASSERT_TRUE(s.run("bookmark.go", {{"name", "paris"}, {"map", "Map"}}));
  const auto& c = s.active_map().camera;
  EXPECT_NEAR(c.center[1], merc_y(48.8566), 1e-3);
  EXPECT_NEAR(c.bearing, 20, 1e-9);
  EXPECT_EQ(s.run("bookmark.update", {{"name", "Paris"}, {"map", "Map"}}).error(),
            "bring the bookmark's map into view to update it");

  auto imported = s.run("bookmark.import", {{"path", path}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ((*imported)["added"], json::array({"Paris", "San Francisco"}));
  EXPECT_EQ(s.active_map().bookmarks[0].description, "Île de la Cité");
  auto again = s.run("bookmark.import", {{"text", R"({"bookmarks":[{"name":"paris","lon":2,"lat":48,"metresPerPixel":"10"},
      {"name":"Paris","lon":3,"lat":48,"metresPerPixel":10},{"name":"Zero","lon":3,"lat":48,"metresPerPixel":0}]})"}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["added"], json::array({"paris"}));
  EXPECT_EQ(s.active_map().bookmarks.size(), 2u);
  EXPECT_NEAR(s.active_map().bookmarks[0].camera.center[0], 3 * M_PI / 180 * kR, 1e-6);
  EXPECT_EQ(s.active_map().bookmarks[0].description, "Île de la Cité");

  EXPECT_EQ(s.run("bookmark.import", {{"text", R"({"bookmarks":[]})"}}).error(),
            "the file has no bookmarks this map can show");
  EXPECT_EQ(s.run("bookmark.import", {{"text", R"({"type":"x"})"}}).error(), "not a Tarnwick bookmarks file: no bookmarks");
  EXPECT_EQ(s.run("bookmark.import", {{"text", "{"}}).error().rfind("not a Tarnwick bookmarks file: ", 0), 0u);
  EXPECT_EQ(s.run("bookmark.import", {{"text", R"({"bookmarks":[{"name":"x","lon":1e400,"lat":0}]})"}})
                .error()
                .rfind("not a Tarnwick bookmarks file: number overflow", 0),
            0u);
  EXPECT_EQ(s.run("bookmark.import", {{"data", "e30=!"}}).error(), "data must be base64");
  EXPECT_EQ(s.run("bookmark.import", {{"data", "eyJib29rbWFya3MiOltdfQ=="}}).error(),
            "the file has no bookmarks this map can show");
  EXPECT_EQ(s.run("bookmark.save", {{"path", (dir.path / "none" / "x.tolvbookmarks").string()}}).has_value(), false);
}

TEST(CmdPlaces, MapsAreMadeNamedCopiedAndDeleted) {
  Session s(Project::create("Untitled"));
  auto name_of = [](const CommandResult& r) { return r ? (*r)["name"].get<std::string>() : "error: " + r.error(); };
  EXPECT_EQ(name_of(s.run("map.new", json::object())), "Map2");
  EXPECT_EQ(name_of(s.run("map.new", {{"kind", "World"}})), "Map3");
  EXPECT_EQ(name_of(s.run("map.new", {{"name", " Parks "}, {"kind", " china "}})), "Parks");
  EXPECT_EQ(s.project.active_map, 3u);
  EXPECT_FALSE(s.active_layer);

  tolvane::data::Dataset ds("Trees", tolvane::data::GeometryKind::Point, {});
  ds.push_feature(tolvane::data::Geometry{tolvane::data::Point{13.4, 52.5}}, {});
  const uint32_t tree = cmd::layer::add_layer(s, std::move(ds));
  s.active_map_mut().layers[0].selection = {0};

  EXPECT_EQ(name_of(s.run("map.duplicate", json::object())), "Parks copy");
  EXPECT_EQ(s.project.active_map, 4u);
  EXPECT_EQ(s.active_layer, tree);
  EXPECT_TRUE(s.active_map().layers[0].selection.empty());
  EXPECT_EQ(name_of(s.run("map.duplicate", {{"map", "parks"}})), "Parks copy 2");
  EXPECT_EQ(s.project.maps[4].name, "Parks copy 2");

  {
    tolvane::map::Layout page;
    page.name = "Page";
    page.add_element("A", 0, 0, 10, 10, tolvane::map::MapFrame{.map = "parks"});
    page.add_element("B", 0, 0, 10, 10, tolvane::map::MapFrame{.map = "Map2"});
    s.project.layouts.push_back(std::move(page));
  }
  EXPECT_EQ(name_of(s.run("map.rename", {{"map", "Parks"}, {"name", "MAP2"}})), "MAP2 2");
  EXPECT_EQ(std::get<tolvane::map::MapFrame>(s.project.layouts[0].elements[0].kind).map, "MAP2 2");
  EXPECT_EQ(std::get<tolvane::map::MapFrame>(s.project.layouts[0].elements[1].kind).map, "Map2");
  EXPECT_EQ(name_of(s.run("map.rename", {{"name", "Map"}, {"map", "Map"}})), "Map");

  const std::string active = s.active_map().name;
  ASSERT_TRUE(s.run("map.remove", {{"name", "Map"}}));
  EXPECT_EQ(s.active_map().name, active);
  EXPECT_EQ(s.run("map.remove", {{"name", "nowhere"}}).error(), "no map 'nowhere'");
  EXPECT_EQ(s.run("map.activate", {{"name", "nowhere"}}).error(), "no map 'nowhere'");
  ASSERT_TRUE(s.run("map.activate", {{"name", "map2"}}));
  EXPECT_EQ(s.active_map().name, "Map2");

  s.active_map_mut().tiles.push_back({.name = "OSM"});
  tolvane::map::TileLayer overlay;
  overlay.name = "Labels";
  overlay.overlay = true;
  s.active_map_mut().tiles.push_back(overlay);
  ASSERT_TRUE(s.run("map.basemap", {{"name", " Midnight "}}));
  EXPECT_EQ(s.active_map().basemap, tolvane::map::Basemap::Midnight);
  ASSERT_EQ(s.active_map().tiles.size(), 1u);
  EXPECT_EQ(s.active_map().tiles[0].name, "Labels");
  EXPECT_EQ(s.run("map.basemap", {{"name", "Satellite"}}).error(), "unknown basemap 'Satellite'");

  while (s.project.maps.size() > 1) ASSERT_TRUE(s.run("map.remove", {{"name", s.project.maps.back().name}}));
  EXPECT_EQ(s.run("map.remove", {{"name", s.project.maps[0].name}}).error(), "a project keeps at least one map");
}

TEST(CmdPlaces, TheCommandLineRunsViewAndBookmarkCommands) {
  TempDir dir;
  auto r = tolvane::engine::testing::run_cli(
      {"run", "--cmd", R"(map.goToLink={"url": "#12/48.8566/2.3522/30"})", "--cmd", R"(bookmark.add={"name": "Paris"})",
       "--cmd", "map.resetNorth", "--cmd", R"(bookmark.go={"name": "paris"})", "--cmd", "map.link"},
      dir.path);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"hash\": \"#12/48.8566/2.3522/30\""), std::string::npos) << r.out;
  auto bad = tolvane::engine::testing::run_cli({"run", "--cmd", R"(bookmark.go={"name": "Rome"})"}, dir.path);
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "tolvane-cli: bookmark.go: no bookmark 'Rome'\n");
}

}  // namespace cmd_places_test
