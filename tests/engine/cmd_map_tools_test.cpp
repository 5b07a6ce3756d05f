// Map tools: their ids, labels and names, and tool.set's refusals that keep
// the current tool.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "engine/map_tools.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"

namespace cmd_map_tools_test {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

TEST(MapTools, IdsLabelsAndNames) {
  using map_tools::Graphic;
  using map_tools::Plain;
  auto text = map_tools::parse_tool("GRAPHICTEXT");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<Graphic>(*text).kind, "text");
  EXPECT_EQ(map_tools::tool_label(*text), "Text");
  EXPECT_FALSE(map_tools::parse_tool("Select by Lasso"));
  EXPECT_FALSE(map_tools::parse_tool(" zoomIn"));  // the command trims, the parser does not
  auto lasso = map_tools::parse_tool("selectlasso");
  ASSERT_TRUE(lasso);
  EXPECT_EQ(map_tools::tool_id(*lasso), "selectLasso");
  EXPECT_EQ(map_tools::tool_label(*lasso), "Select by Lasso");
  EXPECT_EQ(map_tools::tool_label(map_tools::MapTool{Plain::Measure}), "Measure Distance");
  const map_tools::MapTool arrow{Graphic{"arrow"}};
  EXPECT_EQ(map_tools::tool_id(arrow), "graphicPoint");
  EXPECT_EQ(map_tools::tool_label(arrow), "Point");
}

constexpr const char* kWells = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"název":"Studna"},"geometry":{"type":"Point","coordinates":[14.42,50.08]}}]})";

TEST(MapTools, SetToolChecksWhatTheToolNeeds) {
  Session s{Project::create("Untitled")};
  auto run = [&](const json& p) {
    auto r = s.run("tool.set", p);
    return r ? r->dump() : r.error();
  };
  EXPECT_EQ(s.map_tool, "explore");
  EXPECT_EQ(run({{"tool", " ZOOMIN \t"}}), "null");
  EXPECT_EQ(s.map_tool, "zoomIn");
  const std::pair<json, std::string> refusals[] = {
      {json::object(), "tool is required"},
      {{{"tool", 3}}, "tool is required"},
      {{{"tool", " pan "}}, "unknown tool ' pan '"},
      {{{"tool", "createPoint"}}, "select the layer to edit in the Layers pane first"},
  };
  for (const auto& [params, error] : refusals) {
    EXPECT_EQ(run(params), error) << params.dump();
    EXPECT_EQ(s.map_tool, "zoomIn");
  }
  ASSERT_TRUE(s.run("layer.addDataText", {{"fileName", "studny.geojson"}, {"text", kWells}}));
  EXPECT_EQ(run({{"tool", "createLine"}}), "Create Line needs a line layer");
  EXPECT_EQ(run({{"tool", "createPolygon"}}), "Create Polygon needs a polygon layer");
  EXPECT_EQ(run({{"tool", "createPoint"}}), "null");
  EXPECT_EQ(s.map_tool, "createPoint");
  s.active_map_mut().editing.settings.enabled = false;
  EXPECT_EQ(run({{"tool", "reshape"}}), "editing is turned off (Edit \u203a Edit)");
  EXPECT_EQ(s.map_tool, "createPoint");
  EXPECT_EQ(run({{"tool", "graphicCircle"}}), "null");
  EXPECT_EQ(s.map_tool, "graphicCircle");
  ASSERT_TRUE(s.run("project.new", json::object()));
  EXPECT_EQ(s.map_tool, "explore");
}

}  // namespace cmd_map_tools_test
