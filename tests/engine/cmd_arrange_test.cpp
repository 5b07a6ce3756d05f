// Removing, moving and renaming layers through the session: the drawing order,
// groups, tile anchors, the selection, terrain, masks and legends that follow.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
namespace data = tolvane::data;

data::Dataset points(const std::string& name) {
  data::Dataset ds(name, data::GeometryKind::Point, {});
  ds.push_feature(data::Geometry{data::Point{13.4, 52.5}}, {});
  return ds;
}

// Layers named by `names`, the first on top.
Session session_with(const std::vector<std::string>& names) {
  Session s(Project::create("Untitled"));
  for (auto it = names.rbegin(); it != names.rend(); ++it) cmd::layer::add_layer(s, points(*it));
  return s;
}

std::string order(const Session& s) {
  std::string out;
  for (const auto& l : s.active_map().layers) out += (out.empty() ? "" : " ") + l.name;
  return out;
}

uint32_t id_of(const Session& s, std::string_view name) {
  for (const auto& l : s.active_map().layers)
    if (l.name == name) return l.id;
  return 0;
}

TEST(CmdArrange, MovesKeepOrderAndRefuseWhatCannotBe) {
  struct Case {
    json layer;
    json to;
    std::string want;  // the order, or the error
  };
  const std::vector<Case> cases = {
      {json::array({"C"}), 0, "C A B D"},
      {json::array({"C"}), 99, "A B D C"},
      {json::array({"B"}), 1, "the layer is already there"},
      {json::array({"A", "C"}), 2, "B D A C"},
      {json::array({"A", "C"}), 99, "B D A C"},
      {json::array({"A", "C"}), 1, "several layers move only to the top (to 0) or the bottom"},
      {json::array({"A", "C"}), 0, "A C B D"},
      {json::array({"D", "A"}), 0, "A D B C"},
      {"B", "2", "A C B D"},
      {"C", "0", "C A B D"},
      {"D", -1, "D A B C"},
      {"C", "two", "to is required: the position in the drawing order, 0 at the top"},
      {"C", 1.5, "to is required: the position in the drawing order, 0 at the top"},
      {"nope", 0, "no layer named 'nope'"},
  };
  for (const auto& c : cases) {
    Session s = session_with({"A", "B", "C", "D"});
    auto r = s.run("layer.move", {{"layer", c.layer}, {"to", c.to}});
    std::string got = r ? order(s) : r.error();
    EXPECT_EQ(got, c.want) << c.layer.dump() << " to " << c.to.dump();
    if (!r) {
      EXPECT_EQ(order(s), "A B C D") << "a refused move changes nothing";
    }
  }
}

TEST(CmdArrange, StepsStayInsideGroupsAndPassForeignBlocks) {
  Session s = session_with({"A", "B", "C", "D"});
  EXPECT_EQ(s.run("layer.moveUp", {{"layer", "A"}}).error(), "the layer can't move further");
  EXPECT_EQ(s.run("layer.moveDown", {{"layer", "D"}}).error(), "the layer can't move further");
  Map& m = s.active_map_mut();
  tolvane::map::LayerGroup g;
  g.name = "Water";
  g.children = {id_of(s, "B"), id_of(s, "C")};
  m.groups.push_back(g);
  m.groups.back().id = m.allocate_id();

  EXPECT_EQ(s.run("layer.moveUp", {{"layer", "B"}}).error(),
            "the layer can't move out of its group (take it out of the group first)");
  // The layer below the group goes above all of it, not between its layers.
  ASSERT_TRUE(s.run("layer.moveUp", {{"layer", "D"}}));
  EXPECT_EQ(order(s), "A D B C");
  // Several layers of one group go to the group's top, not the list's.
  ASSERT_TRUE(s.run("layer.moveDown", {{"layer", "B"}}));
  ASSERT_TRUE(s.run("layer.move", {{"layer", json::array({"C", "B"})}, {"to", 0}}));
  EXPECT_EQ(order(s), "A D C B");

  // Undo puts the whole list back as it was before the last move.
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(order(s), "A D C B");
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(order(s), "A D B C");
}

TEST(CmdArrange, RemoveReanchorsTilesSelectsTheNextLayerAndUndoes) {
  Session s = session_with({"A", "B", "C", "D"});
  tolvane::map::TileLayer t;
  t.name = "Hillshade";
  t.over = id_of(s, "B");
  s.active_map_mut().tiles.push_back(t);
  tolvane::map::LayerGroup g;
  g.name = "G";
  g.children = {id_of(s, "C")};
  g.id = s.active_map_mut().allocate_id();
  s.active_map_mut().groups.push_back(g);

  ASSERT_TRUE(s.run("layer.remove", {{"layer", json::array({"B", "c"})}}));
  EXPECT_EQ(order(s), "A D");
  EXPECT_EQ(s.active_layer, id_of(s, "D"));
  EXPECT_EQ(s.selected_layers, std::vector<uint32_t>{id_of(s, "D")});
  EXPECT_EQ(s.active_map().tiles[0].over, id_of(s, "D"));
  EXPECT_TRUE(s.active_map().groups[0].children.empty());

  ASSERT_TRUE(s.undo());
  EXPECT_EQ(order(s), "A B C D");
  EXPECT_EQ(s.active_map().tiles[0].over, id_of(s, "B"));

  // Without "layer" the selection goes; the last layer leaves nothing selected.
  ASSERT_TRUE(s.run("layer.select", {{"layer", json::array({"A", "B", "C", "D"})}}));
  ASSERT_TRUE(s.run("layer.remove", json::object()));
  EXPECT_EQ(order(s), "");
  EXPECT_FALSE(s.active_layer);
  EXPECT_TRUE(s.selected_layers.empty());
  auto none = s.run("layer.remove", json::object());
  ASSERT_FALSE(none);
}

TEST(CmdArrange, RenameTrimsCutsAndCarriesMasksTerrainAndLegends) {
  Session s = session_with({"Lakes", "dem", "Roads"});
  s.active_map_mut().layers[2].mask = "Lakes";
  s.active_map_mut().view.terrain = R"({"source":{"Layer":"dem"},"exaggeration":1.5})";
  {
    tolvane::map::Layout page;
    page.name = "Page";
    page.add_element("Main", 10, 10, 100, 100, tolvane::map::MapFrame{.map = "Map"});
    page.add_element("Legend", 10, 120, 40, 40,
                     tolvane::map::Legend{.frame = 1, .title = "Legend", .exclude = {"lakes", "Roads"}});
    page.add_element("Inset", 120, 10, 40, 40, tolvane::map::MapFrame{.map = "Other"});
    page.add_element("Legend 2", 120, 60, 40, 40, tolvane::map::Legend{.frame = 3, .exclude = {"Lakes"}});
    s.project.layouts.push_back(std::move(page));
  }

  ASSERT_TRUE(s.run("layer.rename", {{"layer", "Lakes"}, {"name", "  Étangs\t"}}));
  EXPECT_EQ(s.active_map().layers[0].name, "Étangs");
  EXPECT_EQ(s.active_map().layers[0].dataset.name, "Étangs");
  EXPECT_EQ(s.active_map().layers[2].mask, "Étangs");
  const auto& els = s.project.layouts[0].elements;
  EXPECT_EQ(std::get<tolvane::map::Legend>(els[1].kind).exclude, (std::vector<std::string>{"Étangs", "Roads"}));
  EXPECT_EQ(std::get<tolvane::map::Legend>(els[3].kind).exclude, (std::vector<std::string>{"Lakes"}));

  // The terrain follows its DEM layer; a case change alone says nothing.
  const size_t notices = s.notices.size();
  ASSERT_TRUE(s.run("layer.rename", {{"layer", "dem"}, {"name", "Heights"}}));
  EXPECT_EQ(cmd::layer::terrain_layer_name(s), "Heights");
  ASSERT_TRUE(s.run("layer.rename", {{"layer", "Heights"}, {"name", "HEIGHTS"}}));
  EXPECT_EQ(cmd::layer::terrain_layer_name(s), "Heights");
  EXPECT_EQ(s.notices.size(), notices);

  // Renamed onto a name another layer has, the terrain can't tell which.
  ASSERT_TRUE(s.run("layer.rename", {{"layer", "HEIGHTS"}, {"name", "Roads"}}));
  EXPECT_FALSE(s.active_map().view.terrain);
  EXPECT_EQ(s.notices.back().text,
            "Terrain turned off: two layers are now called 'Roads'; rename one and turn Terrain on again");

  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "ä";
  ASSERT_TRUE(s.run("layer.rename", {{"layer", "Étangs"}, {"name", long_name}}));
  EXPECT_EQ(s.active_map().layers[0].name.size(), 400u);  // 200 two-byte characters
  for (const json& bad : {json("   "), json(5), json(nullptr)})
    EXPECT_EQ(s.run("layer.rename", {{"name", bad}}).error(), "name is required");
  EXPECT_EQ(s.run("layer.rename", json::object()).error(), "name is required");
}

TEST(CmdArrange, RemovingTheDemLayerTurnsTerrainOffWithANotice) {
  Session s = session_with({"DEM", "Roads"});
  s.active_map_mut().view.terrain = R"({"source":{"Layer":"dem"},"exaggeration":1})";
  ASSERT_TRUE(s.run("layer.remove", {{"layer", "Roads"}}));
  EXPECT_TRUE(s.active_map().view.terrain);
  ASSERT_TRUE(s.run("layer.remove", {{"layer", "DEM"}}));
  EXPECT_FALSE(s.active_map().view.terrain);
  EXPECT_EQ(s.notices.back().text, "Terrain turned off: its DEM 'dem' was removed");
  EXPECT_FALSE(s.notices.back().error);
}

}  // namespace
