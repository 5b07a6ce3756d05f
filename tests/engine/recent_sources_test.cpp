// The source a successful add-data command leaves at the front of the recent list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "engine/sources/recent.hpp"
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

}  // namespace
