// The map model's list walks: group chains and hidden members, tile anchor
// positions, graphics layer fields, field texts and bookmarks in degrees.
#include <gtest/gtest.h>

#include <cmath>

#include "map/graphics.hpp"
#include "map/map.hpp"

using namespace tolvane;
using namespace tolvane::map;

namespace {

LayerGroup group(uint32_t id, std::optional<uint32_t> parent, std::vector<uint32_t> children = {}) {
  LayerGroup g;
  g.id = id;
  g.parent = parent;
  g.children = std::move(children);
  return g;
}

}  // namespace

TEST(ModelWalks, GroupChainsAndMembersOfHiddenGroups) {
  // Nine levels: 1 is the innermost, 9 the outermost.
  std::vector<LayerGroup> groups;
  for (uint32_t id = 1; id <= 9; ++id) groups.push_back(group(id, id < 9 ? std::optional(id + 1) : std::nullopt));
  groups.push_back(group(20, 21));  // 20 and 21 name each other
  groups.push_back(group(21, 20));
  groups.push_back(group(30, 99));  // a parent that does not exist
  const auto chains = Map::group_chains(groups);
  EXPECT_EQ(chains.at(1), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(chains.at(9), (std::vector<uint32_t>{9}));
  EXPECT_EQ(chains.at(20), (std::vector<uint32_t>{20, 21}));
  EXPECT_EQ(chains.at(21), (std::vector<uint32_t>{21, 20}));
  EXPECT_EQ(chains.at(30), (std::vector<uint32_t>{30}));

  // Layer 100 sits in group 1 under 2 and 3; switching 3 off hides it.
  std::vector<LayerGroup> tree{group(1, 2, {100}), group(2, 3, {101}), group(3, std::nullopt, {102}),
                               group(4, std::nullopt, {103})};
  const auto tree_chains = Map::group_chains(tree);
  EXPECT_EQ(Map::members_of_hidden_groups(tree, tree_chains, {3}), (std::unordered_set<uint32_t>{100, 101, 102}));
  EXPECT_EQ(Map::members_of_hidden_groups(tree, tree_chains, {1}), (std::unordered_set<uint32_t>{100}));
  EXPECT_TRUE(Map::members_of_hidden_groups(tree, tree_chains, {}).empty());
  EXPECT_TRUE(Map::members_of_hidden_groups(tree, {}, {3}).empty());

  // The same through the map: a hidden grandparent hides the layer at any scale.
  Map m = Map::create("m");
  m.groups = tree;
  m.groups[2].visible = false;
  EXPECT_EQ(m.layers_hidden_by_groups(50000), (std::unordered_set<uint32_t>{100, 101, 102}));
  EXPECT_EQ(m.layer_group_index().at(100), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(ModelWalks, TileAnchorsGraphicsFieldsAndFieldTexts) {
  std::vector<TileLayer> tiles(3);
  tiles[0].over = 7;
  tiles[1].over = 8;  // its layer is gone
  EXPECT_EQ(Map::tile_anchor_positions(tiles, {{7, 2}, {9, 0}}),
            (std::vector<std::optional<size_t>>{2, std::nullopt, std::nullopt}));

  const auto fields = graphics::layer_fields();
  ASSERT_EQ(fields.size(), 12u);
  EXPECT_EQ(fields[0].name, "kind");
  EXPECT_EQ(fields[8].ty, data::FieldType::Boolean);
  EXPECT_EQ(fields[11].name, "letter_spacing");
  EXPECT_EQ(fields[11].ty, data::FieldType::Double);
  Map m = Map::create("m");
  const uint32_t id = m.add_graphics_layer("Notizen");
  EXPECT_EQ(m.layers[*m.layer_index(id)].dataset.fields.size(), 12u);

  data::Dataset d("Orte", data::GeometryKind::Point,
                  {{"name", data::FieldType::Text, {}}, {"einwohner", data::FieldType::Integer, {}}});
  d.push_feature(data::Point{10.1, 54.3}, {data::Value("Kiel"), data::Value(int64_t(246000))});
  d.push_feature(data::Point{9.9, 53.6}, {data::Value("Hamburg")});  // no second value
  EXPECT_EQ(Layer::field_value_texts(d, 1, 0, 3), (std::vector<std::string>{"246000", "<Null>", "<Null>"}));
  EXPECT_EQ(Layer::field_value_texts(d, 0, 1, 2), (std::vector<std::string>{"Hamburg"}));
  EXPECT_TRUE(Layer::field_value_texts(d, 0, 2, 1).empty());
}

TEST(ModelWalks, BookmarksInDegreesWithTheirGroundResolution) {
  constexpr double R = 6378137, rad = M_PI / 180;
  auto mark = [](double x, double y, double res) {
    Bookmark b;
    b.camera.center = {x, y};
    b.camera.res = res;
    return b;
  };
  const double y60 = R * std::log(std::tan(M_PI / 4 + 60 * rad / 2));
  const auto got = Map::bookmarks_to_lon_lat({mark(10 * rad * R, y60, 100), mark(NAN, 0, 50)}, nullptr);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[0].lon_lat.first, 10, 1e-9);
  EXPECT_NEAR(got[0].lon_lat.second, 60, 1e-9);
  EXPECT_NEAR(got[0].ground_res, 50, 1e-9);  // 100 × cos 60°
  EXPECT_EQ(got[1].lon_lat, (std::pair{0.0, 0.0}));
  EXPECT_NEAR(got[1].ground_res, 50, 1e-12);
}
