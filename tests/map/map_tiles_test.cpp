#include <gtest/gtest.h>

#include "map/map.hpp"
#include "map_test_util.hpp"

namespace tolvane::map {
namespace {

using test::group;
using test::map_with;

TileLayer tile(std::string name, std::optional<uint32_t> over = std::nullopt) {
  TileLayer t;
  t.name = std::move(name);
  t.url = "https://tiles.example.com/{z}/{x}/{y}.png";
  t.over = over;
  return t;
}

std::vector<std::string> tile_names(const Map& m) {
  std::vector<std::string> out;
  for (const auto& t : m.tiles) out.push_back(t.name);
  return out;
}

using E = DrawEntry;

TEST(TilePlacement, UnanchoredTilesLieUnderAllLayers) {
  Map m = map_with({1, 2});
  m.tiles = {tile("a"), tile("b")};
  EXPECT_EQ(m.tile_layer_anchors(), (std::vector<std::optional<uint32_t>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(m.draw_order(), (std::vector<E>{{E::LayerEntry, 0}, {E::LayerEntry, 1},
                                            {E::TileEntry, 0}, {E::TileEntry, 1}}));
}

TEST(TilePlacement, AnchorNormalisesToFirstLayerOfGroupUnit) {
  Map m = map_with({1, 2, 3});
  m.groups = {group(10, {2, 3})};
  m.tiles = {tile("t", 3)};
  EXPECT_EQ(m.tile_layer_anchors()[0], 2u);
  EXPECT_EQ(m.draw_order(), (std::vector<E>{{E::LayerEntry, 0}, {E::TileEntry, 0},
                                            {E::LayerEntry, 1}, {E::LayerEntry, 2}}));
}

TEST(TilePlacement, RemovingAnchorLayerMovesTileToLayerBelow) {
  Map m = map_with({1, 2});
  m.tiles = {tile("t", 1)};
  ASSERT_TRUE(m.release_layer(1));
  EXPECT_EQ(m.tiles[0].over, 2u);
  ASSERT_TRUE(m.release_layer(2));
  EXPECT_EQ(m.tiles[0].over, std::nullopt);
}

TEST(TilePlacement, MovesByWord) {
  Map m = map_with({1, 2});
  m.tiles = {tile("over1", 1), tile("base")};
  EXPECT_EQ(m.move_tile_layer(0, "up").error(), "the tile layer can't move further");
  EXPECT_EQ(m.move_tile_layer(1, "down").error(), "the tile layer can't move further");
  EXPECT_EQ(m.move_tile_layer(1, "Up").error(), "unknown move \"Up\": up, down, top or bottom");
  EXPECT_EQ(m.move_tile_layer(5, "up").error(), "no such tile layer");

  // "up" from the bottom slot goes to the end of the slot over layer 2.
  auto i = m.move_tile_layer(1, "up");
  ASSERT_TRUE(i);
  EXPECT_EQ(m.tiles[*i].name, "base");
  EXPECT_EQ(m.tiles[*i].over, 2u);
  EXPECT_EQ(tile_names(m), (std::vector<std::string>{"over1", "base"}));

  auto j = m.move_tile_layer(*i, "top");
  ASSERT_TRUE(j);
  EXPECT_EQ(*j, 0u);
  EXPECT_EQ(tile_names(m), (std::vector<std::string>{"base", "over1"}));
  auto k = m.move_tile_layer(0, "bottom");
  ASSERT_TRUE(k);
  EXPECT_EQ(m.tiles[*k].over, std::nullopt);
}

TEST(TilePlacement, MoveToPositionPastEndLeavesNoAnchor) {
  Map m = map_with({1, 2});
  m.tiles = {tile("t", 1)};
  auto i = m.move_tile_layer_to(0, 100);
  ASSERT_TRUE(i);
  EXPECT_EQ(m.tiles[*i].over, std::nullopt);
  auto j = m.move_tile_layer_to(0, 1);  // between layer 1 and layer 2
  ASSERT_TRUE(j);
  EXPECT_EQ(m.tiles[*j].over, 2u);
}

TEST(TilePlacement, LocalArchivesSkipUploadsAndWeb) {
  Map m = map_with({});
  TileLayer local = tile("local");
  local.kind = TileKind::Pmtiles;
  local.url = "/data/a.pmtiles";
  TileLayer upload = local;
  upload.url = "upload:a.pmtiles";
  TileLayer web = local;
  web.url = "https://x.org/a.pmtiles";
  m.tiles = {local, upload, web};
  auto refs = m.local_archive_addresses();
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(*refs[0].text, "/data/a.pmtiles");
}

}  // namespace
}  // namespace tolvane::map
