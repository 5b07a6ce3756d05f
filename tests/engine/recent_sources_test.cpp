// The source a successful add-data command leaves at the front of the recent list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "engine/sources/builtin.hpp"
#include "engine/sources/recent.hpp"
#include "engine/sources/source_lists.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;

TEST(RecentSources, WhatEachCommandLeaves) {
  struct Case {
    std::string id;
    json params;
    std::optional<SourceEntry> expected;
  };
  const std::vector<Case> cases = {
      {"layer.addData", {{"path", " /data/roads.shp "}, {"layer", " roads "}},
       SourceEntry{"file", "", "/data/roads.shp", R"({"layer":"roads"})"}},
      {"layer.addData", {{"path", "   "}}, std::nullopt},
      {"layer.addData", {{"path", 5}}, std::nullopt},
      {"layer.addUrl", {{"url", "https://example.org/a.geojson"}, {"name", "Parks"}},
       SourceEntry{"url", "Parks", "https://example.org/a.geojson", "null"}},
      {"map.addTiles", {{"url", "https://tile.example.org/{z}/{x}/{y}.png"}},
       SourceEntry{"tiles", "", "https://tile.example.org/{z}/{x}/{y}.png", "{}"}},
      {"stac.addCube", {{"collection", "sentinel-2-l2a"}},
       SourceEntry{"stac", "", "https://earth-search.aws.element84.com/v1", R"({"collection":"sentinel-2-l2a"})"}},
      {"layer.addSample", {{"name", "rivers"}}, SourceEntry{"sample", "", "rivers", "null"}},
      {"layer.addZarr", {{"path", "/cubes/sst.zarr"}, {"variable", "sst"}},
       SourceEntry{"zarr", "", "/cubes/sst.zarr", R"({"variable":"sst"})"}},
      {"layer.rename", {{"name", "x"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = sources::recent_source_for(c.id, c.params);
    EXPECT_EQ(got, c.expected) << c.id << " " << c.params.dump();
  }
}

TEST(RecentSources, OnlySuccessfulRunsAreRecorded) {
  tolvane::engine::testing::TempDir dir("tolvane-recent-");
  Session s(Project::create("Untitled"));
  const std::string good = dir.file("wells.geojson",
                                    R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"depth_m":120},)"
                                    R"("geometry":{"type":"Point","coordinates":[5.12,52.09]}}]})");
  ASSERT_FALSE(s.run("layer.addData", {{"path", (dir.path / "missing.geojson").string()}}));
  EXPECT_TRUE(s.sources.recent.empty());
  ASSERT_TRUE(s.run("layer.addData", {{"path", good}}));
  ASSERT_EQ(s.sources.recent.size(), 1u);
  EXPECT_EQ(s.sources.recent[0].kind, "file");
  EXPECT_EQ(s.sources.recent[0].address, good);
  // Adding it again moves it to the front rather than listing it twice.
  ASSERT_TRUE(s.run("layer.addData", {{"path", good}}));
  EXPECT_EQ(s.sources.recent.size(), 1u);
}

TEST(RecentSources, SourcesAreCleanedBeforeTheyAreKept) {
  const std::string refused = "a source needs an address (a path, web address or connection)";
  struct Case {
    SourceEntry in;
    std::optional<SourceEntry> out;
    std::string error;
  };
  const std::string name250(250, 'n');
  const std::vector<Case> cases = {
      {{"S3", "", "s3://bucket/a.tif", "null"}, std::nullopt,
       "unknown kind 'S3' (file, url, tiles, service, database, zarr, stac, sample, s3)"},
      {{"s3", "", "s3://bucket/a.tif", "null"}, SourceEntry{"s3", "a", "s3://bucket/a.tif", "null"}, ""},
      {{"url", "", "https://h.org/" + std::string(2048 - 14, 'a'), "null"},
       SourceEntry{"url", std::string(80, 'a'), "https://h.org/" + std::string(2048 - 14, 'a'), "null"}, ""},
      {{"url", "", "https://h.org/" + std::string(2049 - 14, 'a'), "null"}, std::nullopt, refused},
      {{"file", "", "  ", "null"}, std::nullopt, refused},
      {{"file", "", "/data/roads\n.shp", "null"}, std::nullopt, refused},
      {{"file", "", "/data/roads\x7f.shp", "null"}, std::nullopt, refused},
      {{"file", "", "/data/caf\u00e9\u0085.shp", "null"}, std::nullopt, refused},
      {{"file", name250, "C:\\GIS\\roads.shp", "null"}, SourceEntry{"file", std::string(200, 'n'), "C:\\GIS\\roads.shp", "null"}, ""},
      {{"file", " ", "C:\\GIS\\roads.shp", "null"}, SourceEntry{"file", "roads", "C:\\GIS\\roads.shp", "null"}, ""},
      {{"tiles", "", "https://h.org/tiles/", "[1]"}, SourceEntry{"tiles", "tiles", "https://h.org/tiles/", "null"}, ""},
      {{"file", "", "/home/ana/.env", R"({"password":"x","depth":3,"a":"1","b":"2","c":"3","d":"4","e":"5","f":"6","g":"7","h":"8","i":"9"})"},
       SourceEntry{"file", ".env", "/home/ana/.env", R"({"a":"1","b":"2","c":"3","d":"4","e":"5","f":"6","g":"7","h":"8"})"}, ""},
  };
  for (const auto& c : cases) {
    auto got = sources::clean_saved_source(c.in);
    if (c.out) {
      ASSERT_TRUE(got) << c.in.address << ": " << got.error();
      EXPECT_EQ(*got, *c.out) << c.in.address;
    } else {
      ASSERT_FALSE(got) << c.in.address;
      if (!c.error.empty()) {
        EXPECT_EQ(got.error(), c.error);
      }
    }
  }
}

TEST(RecentSources, BuiltInLibrary) {
  const auto& lib = sources::builtin_services();
  ASSERT_EQ(lib.size(), 15u);
  EXPECT_EQ(&lib, &sources::builtin_services());
  std::vector<std::string> groups;
  for (const auto& [group, entry] : lib) {
    if (groups.empty() || groups.back() != group) groups.push_back(group);
    // Every entry is kept as it is by the cleaning a saved source goes through.
    auto clean = sources::clean_saved_source(entry);
    ASSERT_TRUE(clean) << entry.name << ": " << clean.error();
    EXPECT_EQ(*clean, entry);
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"Basemaps", "Imagery", "Maps", "Catalogs", "Sample data"}));
  EXPECT_EQ(lib[0].second.address, "https://tile.openstreetmap.org/{z}/{x}/{y}.png");
  EXPECT_EQ(lib[0].second.extra, R"({"attribution":"© OpenStreetMap contributors","maxZoom":"19"})");
  EXPECT_EQ(lib[7].second.name, "swisstopo WMTS (geo.admin.ch)");
  EXPECT_EQ(lib[14].second, (SourceEntry{"sample", "Major Lakes", "lakes", "null"}));
}

}  // namespace
