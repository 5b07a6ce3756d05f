// GeoJSON read in place by layer.addData: when it is chosen, what the new
// layer holds, and reading a view of it through the map model.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "temp_dir.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"

namespace cmd_add_stream_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kCities = TOLVANE_FIXTURES "/cities.geojson";

// One scratch folder name per test file.
struct TempDir : tolvane::engine::testing::TempDir {
  TempDir() : tolvane::engine::testing::TempDir("tolvane-cmd-stream-") {}
};

bool has_notice(const Session& s, std::string_view text) {
  for (const auto& n : s.notices)
    if (n.text == text) return true;
  return false;
}

TEST(AddStream, StreamTrueKeepsTheFileOnDiskAndViewsReadIt) {
  Session s(Project::create("Untitled"));
  auto r = s.run("layer.addData", {{"path", kCities}, {"stream", true}, {"name", "Towns"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["streamed"], true);
  EXPECT_EQ((*r)["features"], 4);
  ASSERT_EQ(s.active_map().layers.size(), 1u);
  const auto& l = s.active_map().layers[0];
  EXPECT_EQ((*r)["layer"], l.id);
  EXPECT_EQ((*r)["layers"], json::array({l.id}));
  ASSERT_TRUE(l.source && l.source->source);
  EXPECT_EQ(l.name, "Towns");
  EXPECT_EQ(l.dataset.size(), 0u);  // nothing held until a view is read
  EXPECT_EQ(l.dataset.fields.size(), 1u);
  EXPECT_TRUE(has_notice(
      s, "Towns: 4 features, read in place a view at a time (Load All Features loads them into memory)"));
  // The first layer of an empty map moves the view to the source's box.
  EXPECT_TRUE(l.extent().min_x <= -60 && l.extent().max_x >= 60);

  // The map model reads a view of it on demand.
  auto& layer = s.active_map_mut().layers[0];
  tolvane::map::refresh_view_features(layer, {50, -10, 70, 10}, true);
  ASSERT_EQ(layer.dataset.size(), 1u);
  EXPECT_EQ(layer.dataset.features()[0].attrs[0], tolvane::data::Value("East"));
  tolvane::map::refresh_view_features(layer, {-180, -85, 180, 85}, true);
  EXPECT_EQ(layer.dataset.size(), 4u);

  // The whole table loads from the source for processing.
  auto whole = layer.load_full_table();
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 4u);
}

TEST(AddStream, LoadAllHoldsTheWholeTableFromThenOn) {
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", kCities}, {"stream", true}}));
  const uint32_t id = s.active_map().layers[0].id;
  auto r = s.run("layer.loadAll", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"features", 4}, {"layer", id}}));
  const auto& l = s.active_map().layers[0];
  EXPECT_FALSE(l.source);
  EXPECT_EQ(l.dataset.size(), 4u);
  EXPECT_EQ(l.dataset.geometry_type, tolvane::data::GeometryKind::Point);
  auto again = s.run("layer.loadAll", json::object());
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("this layer's features are already in memory"), std::string::npos);
}

TEST(AddStream, WhatIsReadInPlaceAndWhatWhole) {
  TempDir dir;
  const std::string feature = dir.file(
      "one.geojson", R"({"type":"Feature","properties":{"a":1},"geometry":{"type":"Point","coordinates":[1,2]}})");
  Session s(Project::create("Untitled"));

  // Not a FeatureCollection: read whole even with "stream".
  auto single = s.run("layer.addData", {{"path", feature}, {"stream", true}});
  ASSERT_TRUE(single) << single.error();
  EXPECT_FALSE(s.active_map().layers[0].source);
  EXPECT_EQ(s.active_map().layers[0].dataset.size(), 1u);

  // "stream": false reads a collection whole.
  auto off = s.run("layer.addData", {{"path", kCities}, {"stream", false}});
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(s.active_map().layers[0].source);

  // Over 32 MiB but only a few features: the pipeline reads it whole.
  std::string big = R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},)"
                    R"("geometry":{"type":"Point","coordinates":[5,5]}}]})";
  big.append(33'554'433 - big.size(), ' ');
  const std::string padded = dir.file("padded.geojson", big);
  EXPECT_TRUE(cmd::layer::stream_by_size(padded));
  auto few = s.run("layer.addData", {{"path", padded}});
  ASSERT_TRUE(few) << few.error();
  EXPECT_EQ((*few)["streamed"], false);
  EXPECT_EQ((*few)["features"], 1);
  EXPECT_FALSE(s.active_map().layers[0].source);
  EXPECT_EQ(s.active_map().layers[0].dataset.source, padded);
}

// A row without geometry is a row: reading a layer whole from its file keeps it.
TEST(AddStream, RowsWithoutGeometrySurviveAWholeRead) {
  TempDir dir;
  std::string text = R"({"type":"FeatureCollection","features":[
    {"type":"Feature","properties":{"port":"Hamburg"},"geometry":{"type":"Point","coordinates":[9.99,53.55]}},
    {"type":"Feature","properties":{"port":"unknown"},"geometry":null},
    {"type":"Feature","properties":{"port":"Rotterdam"},"geometry":{"type":"Point","coordinates":[4.48,51.92]}},
    {"type":"Feature","properties":{"port":"Antwerpen"},"geometry":{"type":"Point","coordinates":[4.40,51.22]}}]})";
  const std::string small = dir.file("ports.geojson", text);
  text.append(33'554'433 - text.size(), '\n');
  const std::string padded = dir.file("ports-padded.geojson", text);

  Session s(Project::create("Untitled"));
  auto few = s.run("layer.addData", {{"path", padded}});  // over 32 MiB, few features: read whole
  ASSERT_TRUE(few) << few.error();
  EXPECT_EQ((*few)["streamed"], false);
  EXPECT_EQ((*few)["features"], 4);
  EXPECT_EQ(s.active_map().layers[0].dataset.size(), 4u);

  auto streamed = s.run("layer.addData", {{"path", small}, {"stream", true}});
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ((*streamed)["features"], 4);
  auto loaded = s.run("layer.loadAll", json::object());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)["features"], 4);
  const auto& rows = s.active_map().layer_by_id((*loaded)["layer"].get<uint32_t>())->dataset.features();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_FALSE(rows[1].geometry);
  EXPECT_EQ(rows[1].attrs[0], tolvane::data::Value("unknown"));
}

TEST(AddStream, SizeRuleLooksAtRegularFilesOnly) {
  TempDir dir;
  const std::string exact = dir.file("exact.geojson", "");
  fs::resize_file(exact, 33'554'432);
  EXPECT_FALSE(cmd::layer::stream_by_size(exact));
  fs::resize_file(exact, 33'554'433);
  EXPECT_TRUE(cmd::layer::stream_by_size(exact));
  const fs::path link = dir.path / "link.geojson";
  fs::create_symlink(exact, link);
  EXPECT_FALSE(cmd::layer::stream_by_size(link.string()));
  EXPECT_FALSE(cmd::layer::stream_by_size(dir.path.string()));
  EXPECT_FALSE(cmd::layer::stream_by_size((dir.path / "missing.geojson").string()));
}

TEST(AddStream, BrokenFilesFailWithTheirPathAndAddNothing) {
  TempDir dir;
  const std::string cases[] = {
      dir.file("truncated.geojson", R"({"type":"FeatureCollection","features":[{"type":"Feature",)"),
      dir.file("empty.geojson", ""),
      dir.file("binary.geojson", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)),
      (dir.path / "missing.geojson").string(),
  };
  Session s(Project::create("Untitled"));
  for (const auto& path : cases) {
    auto r = s.run("layer.addData", {{"path", path}, {"stream", true}});
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().starts_with(path + ": ")) << r.error();
    EXPECT_TRUE(s.active_map().layers.empty());
  }
}

}  // namespace cmd_add_stream_test
