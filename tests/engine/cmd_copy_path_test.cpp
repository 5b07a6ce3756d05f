// layer.copyPath: a layer read from a file answers its path, an address loses
// its credentials, and a layer built in memory has no path to copy.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "map/map.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

TEST(CopyPath, FilePathsAddressesAndLayersInMemory) {
  engine::testing::TempDir dir("tolvane-copy-path-");
  const std::string path = dir.file("řeky.geojson", R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"jméno":"Vltava"},"geometry":{"type":"LineString","coordinates":[[14.41,50.09],[14.42,50.05]]}}]})");
  Session s{Project::create("Untitled")};
  ASSERT_TRUE(s.run("layer.addData", {{"path", path}}));
  auto r = s.run("layer.copyPath", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["text"], path);

  ASSERT_TRUE(s.run("layer.addDataText", {{"fileName", "body.geojson"}, {"text", R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[14.4,50.1]}}]})"}}));
  map::Layer& top = s.active_map_mut().layers.front();
  top.dataset.source.reset();
  r = s.run("layer.copyPath", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), top.name + " isn't stored in a file");

  top.dataset.source = "https://anna:tajne@example.com/data/body.geojson?token=abc";
  r = s.run("layer.copyPath", json::object());
  ASSERT_TRUE(r) << r.error();
  const std::string text = (*r)["text"];
  EXPECT_EQ(text.find("tajne"), std::string::npos) << text;
  EXPECT_EQ(text.find("abc"), std::string::npos) << text;
  EXPECT_NE(text.find("example.com/data/body.geojson"), std::string::npos) << text;
}

}  // namespace
