#include <gtest/gtest.h>

#include <cmath>

#include "map/map.hpp"
#include "map_test_util.hpp"

namespace tolvane::map {
namespace {

using test::group;
using test::ids;
using test::map_with;
using V = std::vector<uint32_t>;

TEST(GroupTree, ChainsDepthAndNesting) {
  Map m = map_with({1});
  m.groups = {group(10, {}), group(11, {}, 10), group(12, {1}, 11)};
  EXPECT_EQ(m.group_chain(12), (V{12, 11, 10}));
  EXPECT_EQ(m.group_depth(12), 3u);
  EXPECT_EQ(m.group_depth(99), 0u);
  EXPECT_EQ(m.nested_group_ids(10), (V{11, 12}));
  EXPECT_EQ(m.enclosing_groups(1), (V{12, 11, 10}));
  EXPECT_EQ(m.layers_in_group(10), (V{1}));
}

TEST(GroupTree, CyclesAndOverDeepChainsEndAndAreRepaired) {
  Map cyc = map_with({});
  cyc.groups = {group(1, {}, 2), group(2, {}, 1)};
  EXPECT_EQ(cyc.group_chain(1), (V{1, 2}));
  cyc.repair_groups();
  EXPECT_EQ(cyc.groups[0].parent, std::nullopt);
  EXPECT_EQ(cyc.groups[1].parent, 1u);

  // Nine groups, each the parent of the next: the walk stops at eight.
  Map deep = map_with({});
  for (uint32_t id = 1; id <= 9; ++id)
    deep.groups.push_back(group(id, {}, id == 1 ? std::nullopt : std::optional<uint32_t>(id - 1)));
  EXPECT_EQ(deep.group_depth(9), 8u);
  deep.repair_groups();
  EXPECT_EQ(deep.group_by_id(9)->parent, std::nullopt);
  EXPECT_EQ(deep.group_depth(8), 8u);
}

TEST(GroupTree, FirstListedGroupWinsMembership) {
  Map m = map_with({1});
  m.groups = {group(5, {1}), group(6, {1})};
  EXPECT_EQ(m.group_of_layer(1), 5u);
  EXPECT_EQ(m.layer_group_index().at(1), (V{5}));
}

TEST(GroupTree, HiddenAtScaleAndTransparency) {
  Map m = map_with({1, 2, 3});
  m.groups = {group(10, {1}), group(11, {2}, 10)};
  m.groups[0].min_scale = 25000;
  auto hidden = m.layers_hidden_by_groups(50000);
  EXPECT_TRUE(hidden.contains(1));
  EXPECT_TRUE(hidden.contains(2));
  EXPECT_FALSE(hidden.contains(3));
  EXPECT_TRUE(m.layers_hidden_by_groups(20000).empty());
  EXPECT_FALSE(m.layer_drawn_at_scale(m.layers[1], 50000));
  EXPECT_TRUE(m.layer_drawn_at_scale(m.layers[1], 20000));
  EXPECT_FALSE(m.layer_drawn_at_scale(m.layers[1], std::nan("")));

  m.groups[0].transparency = 50;
  m.groups[1].transparency = 50;
  auto t = m.layers_in_transparent_groups();
  EXPECT_FLOAT_EQ(t.at(2), 0.25f);
  EXPECT_FLOAT_EQ(t.at(1), 0.5f);
  EXPECT_FALSE(t.contains(3));
}

TEST(GroupTree, DissolveFoldsSettingsIntoLayers) {
  Map m = map_with({1, 2});
  m.groups = {group(10, {}), group(11, {1, 2}, 10)};
  m.groups[0].transparency = 50;
  m.groups[1].transparency = 50;
  m.groups[1].min_scale = 50000;
  m.groups[1].max_scale = 5000;
  m.layers[0].transparency = 20;
  m.layers[0].min_scale = 100000;
  m.layers[0].max_scale = 1000;
  m.groups[0].visible = false;
  m.dissolve_groups();
  EXPECT_TRUE(m.groups.empty());
  EXPECT_NEAR(m.layers[0].transparency, 80, 1e-4);
  EXPECT_EQ(m.layers[0].min_scale, 50000);
  EXPECT_EQ(m.layers[0].max_scale, 5000);
  EXPECT_EQ(m.layers[1].max_scale, 5000);  // takes the group's when it has none
  EXPECT_FALSE(m.layers[0].visible);
}

TEST(GroupTree, UngroupMovesMembersToParent) {
  Map m = map_with({1, 2});
  m.groups = {group(10, {1}), group(11, {2}, 10), group(12, {}, 11)};
  EXPECT_EQ(m.ungroup(99), std::optional<std::string>("no such group"));
  EXPECT_EQ(m.ungroup(11), std::nullopt);
  EXPECT_EQ(m.group_by_id(10)->children, (V{1, 2}));
  EXPECT_EQ(m.group_by_id(12)->parent, 10u);
  EXPECT_EQ(m.ungroup(10), std::nullopt);
  EXPECT_EQ(m.group_by_id(12)->parent, std::nullopt);
  EXPECT_EQ(m.group_of_layer(1), std::nullopt);
}

TEST(GroupTree, GatherMakesOneBlockAndDropsUnknownMembers) {
  Map m = map_with({1, 2, 3, 4, 5, 6});
  m.groups = {group(10, {3, 6, 77})};
  m.gather_group(10);
  EXPECT_EQ(ids(m), (V{1, 2, 3, 6, 4, 5}));
  EXPECT_EQ(m.groups[0].children, (V{3, 6}));
}

TEST(GroupTree, TreeChildrenOutline) {
  Map m = map_with({1, 2, 3});
  m.groups = {group(10, {1}), group(11, {3}, 10), group(12, {}, 10)};
  EXPECT_EQ(m.tree_children(std::nullopt), (std::vector<TreeItem>{{true, 10}, {false, 2}}));
  EXPECT_EQ(m.tree_children(10), (std::vector<TreeItem>{{false, 1}, {true, 11}, {true, 12}}));
}

TEST(GroupTree, AddGroupRespectsDepthLimit) {
  Map m = map_with({1, 2, 3});
  std::optional<uint32_t> parent;
  // Eight nested groups: the eighth still nests, a ninth lands at the top.
  for (int i = 0; i < 9; ++i) {
    LayerGroup g;
    g.parent = parent;
    uint32_t id = m.add_group(g);
    if (i < 8) EXPECT_EQ(m.group_by_id(id)->parent, parent) << i;
    else EXPECT_EQ(m.group_by_id(id)->parent, std::nullopt);
    parent = id;
  }
  for (const auto& g : m.groups) EXPECT_LE(m.group_depth(g.id), kMaxGroupDepth);

  // Members leave their old group and are gathered into one block.
  Map n = map_with({1, 2, 3, 4});
  LayerGroup a;
  a.children = {1, 3};
  uint32_t ga = n.add_group(a);
  EXPECT_EQ(ids(n), (V{1, 3, 2, 4}));
  LayerGroup b;
  b.children = {3, 4};
  uint32_t gb = n.add_group(b);
  EXPECT_EQ(n.group_by_id(ga)->children, (V{1}));
  EXPECT_EQ(n.layers_in_group(gb), (V{3, 4}));
  EXPECT_GT(gb, ga);
}

}  // namespace
}  // namespace tolvane::map
