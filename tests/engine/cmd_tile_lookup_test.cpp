// Finding a remembered tile layer again, the Overture credit lines, the
// picked tile layer in "map.tiles" and hidden source layers set by command.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/cmd/web/tile_lookup.hpp"
#include "engine/session.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
namespace map = tolvane::map;

map::TileLayer xyz(std::string name, std::string url) {
  map::TileLayer t;
  t.name = std::move(name);
  t.url = std::move(url);
  return t;
}

TEST(TileLookup, NearestMatchingLayerAndCredits) {
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("map.addTiles", {{"url", "https://tile.openstreetmap.org/{z}/{x}/{y}.png"}}));
  auto& tiles = s.active_map_mut().tiles;
  tiles.clear();
  const auto relief = xyz("Relief", "https://relief.example.org/{z}/{x}/{y}.png");
  for (int i = 0; i < 7; ++i) tiles.push_back(xyz("Layer " + std::to_string(i), "https://t.example/" + std::to_string(i) + "/{z}/{x}/{y}.png"));
  tiles[1] = relief;
  tiles[5] = relief;
  tiles[5].picked = true;  // being picked in the Layers pane is no setting
  using cmd::tiles::find_tile_layer_near;
  EXPECT_EQ(find_tile_layer_near(s, relief, 4), 5u);
  EXPECT_EQ(find_tile_layer_near(s, relief, 3), 1u);  // two away from both: the earlier wins
  EXPECT_EQ(find_tile_layer_near(s, relief, 0), 1u);
  auto dimmer = relief;
  dimmer.opacity = 0.5f;
  EXPECT_FALSE(find_tile_layer_near(s, dimmer, 4));

  using cmd::catalogs::overture_attribution;
  EXPECT_EQ(overture_attribution("places"), "© Overture Maps Foundation (CDLA Permissive 2.0)");
  EXPECT_EQ(overture_attribution("addresses"),
            "© Overture Maps Foundation and its address sources (see the release's licences)");
  EXPECT_EQ(overture_attribution("Places"), "© OpenStreetMap contributors, Overture Maps Foundation (ODbL)");
  EXPECT_EQ(overture_attribution("buildings"), "© OpenStreetMap contributors, Overture Maps Foundation (ODbL)");
}

TEST(TileLookup, PickedLayerAndHiddenSourceLayers) {
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("map.addTiles", {{"url", "https://tiles.example.org/v/{z}/{x}/{y}.pbf"}, {"kind", "vector"},
                                     {"name", "Streets"}}));
  auto set = s.run("map.setTiles", {{"name", "Streets"}, {"hiddenLayers", {"water", "", "water", "roads"}}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(s.active_map().tiles[0].hidden_layers, (std::vector<std::string>{"roads", "water"}));

  ASSERT_TRUE(s.run("map.selectTiles", {{"name", "Streets"}}));
  auto listed = s.run("map.tiles", json::object());
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0].value("selected", false), true);
  // With a map layer active no tile layer is shown as picked.
  s.active_layer = 42;
  listed = s.run("map.tiles", json::object());
  ASSERT_TRUE(listed);
  EXPECT_FALSE((*listed)[0].contains("selected"));
}

}  // namespace
