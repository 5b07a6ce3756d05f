// What opening a project tells the user beyond "Opened": terrains whose DEM
// name two layers share.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/project.hpp"
#include "engine/session.hpp"

namespace project_open_steps_test {

using namespace tolvane::engine;
using nlohmann::json;

std::vector<std::string> warnings(const Session& s) {
  std::vector<std::string> out;
  for (const auto& n : s.notices)
    if (n.text.find("DEM name") != std::string::npos) out.push_back(n.text);
  return out;
}

Map map_with_terrain(std::string name, std::vector<std::string> layers, std::string dem) {
  Map m;
  m.name = std::move(name);
  uint32_t id = 1;
  for (auto& l : layers) {
    tolvane::map::Layer layer;
    layer.id = id++;
    layer.name = l;
    m.layers.push_back(std::move(layer));
  }
  m.next_layer_id = id;
  m.view.terrain = R"({"source":{"Layer":")" + dem + R"("},"exaggeration":1.5})";
  return m;
}

TEST(ProjectOpenSteps, TerrainDemNameSharedByTwoLayersIsReported) {
  Project p = Project::create("Alps");
  p.maps = {map_with_terrain("Valais", {"DEM", "Rivers", "dem"}, "Dem"),
            map_with_terrain("Ticino", {"DEM", "Lakes"}, "DEM")};
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("project.openText", {{"text", project::serialize(p)}}));
  EXPECT_EQ(warnings(s), std::vector<std::string>{
                             "Valais: its terrain's DEM name 'Dem' is shared by two layers, so the first of them gives "
                             "the heights; rename one and turn Terrain on again"});

  p.maps.push_back(map_with_terrain("Grisons", {"Höhe", "höhe", "HÖHE"}, "höhe"));  // ASCII case only: two
  p.maps.push_back(map_with_terrain("Bern", {"a", "A"}, "a"));
  s.notices.clear();
  ASSERT_TRUE(s.run("project.openText", {{"text", project::serialize(p)}}));
  EXPECT_EQ(warnings(s), std::vector<std::string>{
                             "3 maps have a terrain whose DEM name is shared by two layers, so the first of them "
                             "gives the heights: Valais ('Dem'), Grisons ('höhe'), Bern ('a'); rename one and turn "
                             "Terrain on again"});
}

}  // namespace project_open_steps_test
