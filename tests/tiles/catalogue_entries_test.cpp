// Source Cooperative product entries, Overture release links, attribution
// lists and the left-out sprite note.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tiles/services/catalogue_entries.hpp"
#include "tiles/source/source_notes.hpp"

namespace tolvane::tiles {
namespace {

using nlohmann::json;

TEST(CatalogueEntries, SourceCoopProducts) {
  json e = {{"account_id", " fused "}, {"product_id", "overture-näher"}, {"title", "x"}};
  EXPECT_FALSE(source_coop::read_product(e)) << "product id fails the name check";
  e["product_id"] = ".hidden";
  EXPECT_FALSE(source_coop::read_product(e));
  e["product_id"] = "gebäude_2024";  // non-ASCII
  EXPECT_FALSE(source_coop::read_product(e));
  e["product_id"] = "buildings-2024";
  e["title"] = "   ";
  json tags = json::array();
  for (int i = 0; i < 25; ++i) tags.push_back("t" + std::to_string(i));
  e["metadata"] = {{"tags", tags}};
  auto p = source_coop::read_product(e);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->account, "fused");
  EXPECT_EQ(p->title, "buildings-2024");
  EXPECT_EQ(p->tags.size(), 20u);
  EXPECT_EQ(p->description, "");

  std::string title(240, 'a'), description(599, 'd');
  title.append("é");
  description.append("ßß");
  e["title"] = title;
  e["metadata"]["tags"] = json::array({1, "a", "b"});
  e["description"] = description;
  p = source_coop::read_product(e);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, std::string(200, 'a'));
  EXPECT_EQ(p->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p->description, description.substr(0, 599 + 2)) << "cut at 600 characters, not bytes";
  e["metadata"]["tags"] = "a";
  EXPECT_TRUE(source_coop::read_product(e)->tags.empty());
  EXPECT_EQ(source_coop::check_name("a b").error(), "'a b' isn't a Source Cooperative account or product");
  EXPECT_FALSE(source_coop::check_name(std::string(101, 'a')));
  EXPECT_TRUE(source_coop::check_name(std::string(100, 'a')));
}

TEST(CatalogueEntries, OvertureReleaseLinks) {
  EXPECT_EQ(overture::release_from_link({{"href", "https://stac.overturemaps.org//2025-01-22.0/catalog.json"}}),
            "2025-01-22.0");
  EXPECT_EQ(overture::release_from_link({{"href", "https://stac.overturemaps.org/2024-12-18.0"}}), "2024-12-18.0");
  EXPECT_EQ(overture::release_from_link({{"href", "https://stac.overturemaps.org"}}), "");
  EXPECT_FALSE(overture::release_from_link({{"href", "https://example.org/2025-01-22.0/catalog.json"}}));
  EXPECT_FALSE(overture::release_from_link({{"rel", "child"}}));
  EXPECT_FALSE(overture::release_from_link(json::array()));
}

TEST(CatalogueEntries, AttributionsAndSpriteNotes) {
  std::vector<std::string> list;
  tile_source::add_attribution(list, "<a href=\"https://osm.org\">&copy; OpenStreetMap &amp; friends</a>");
  tile_source::add_attribution(list, "© OpenStreetMap & friends");
  tile_source::add_attribution(list, "<b></b>");
  tile_source::add_attribution(list, "© Kartverket");
  EXPECT_EQ(list, (std::vector<std::string>{"© OpenStreetMap & friends", "© Kartverket"}));

  std::vector<std::string> notes;
  tile_source::note_missing_sprites(notes, 10, {}, "not found");
  EXPECT_TRUE(notes.empty());
  tile_source::note_missing_sprites(notes, 10, {"poi", "shields"}, "not found");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "2 of 10 sprites left out, so their icons and patterns aren't drawn (not found): poi, shields");
}

}  // namespace
}  // namespace tolvane::tiles
