// The style a vector tile layer is drawn through: the user's style layers,
// the built-in basemap style for tiles of a known schema, or a generated style
// whose colours come from the address, as the style reader reads them.
#include <gtest/gtest.h>

#include "tiles/source/vector_style.hpp"

namespace tolvane::tiles::tile_source {
namespace {

using nlohmann::json;

TEST(VectorStyles, ChoiceOfStyleForAnArchive) {
  TileSetInfo info{{"pmtiles:{z}/{x}/{y}@/data/city.pmtiles"}, 0, 14, "© City", {"roads", "water", "pois"}};
  TileSourceSpec spec;
  spec.kind = TileSourceKind::Pmtiles;
  spec.url = "/data/city.pmtiles";

  // Two known basemap names (roads, water) are not enough: generated, 3 layers per source layer.
  auto gen = vector_style_for_tiles(spec, info);
  ASSERT_TRUE(gen);
  ASSERT_EQ((*gen)["layers"].size(), 9u);
  EXPECT_EQ((*gen)["layers"][0]["id"], "roads-fill");
  EXPECT_EQ((*gen)["layers"][8]["type"], "circle");
  EXPECT_EQ((*gen)["sources"]["vector"]["attribution"], "© City");
  EXPECT_EQ((*gen)["sources"]["vector"]["maxzoom"], 14);
  // Colours: h = sum of bytes x 31^k over a local archive's file name (over
  // the whole address of a web source); layer i takes palette[(h + i) mod 8].
  const char* palette[8] = {"#e6550d", "#3182bd", "#31a354", "#756bb1", "#d6616b", "#8c6d31", "#17becf", "#bcbd22"};
  auto hash = [](std::string_view text) {
    uint64_t h = 0;
    for (unsigned char b : text) h = h * 31 + b;
    return h;
  };
  EXPECT_EQ((*gen)["layers"][3]["paint"]["fill-color"], palette[(hash("city.pmtiles") + 1) % 8]);
  EXPECT_TRUE(style::parse_style(*gen));
  // The same archive in another folder (a moved project) keeps every colour.
  for (const char* moved : {"/home/ann/maps/city.pmtiles", "C:\\gis\\city.pmtiles", "file:///srv/x/city.pmtiles"}) {
    TileSourceSpec elsewhere = spec;
    elsewhere.url = moved;
    auto again = vector_style_for_tiles(elsewhere, info);
    ASSERT_TRUE(again);
    for (size_t i = 0; i < 9; i += 3)
      EXPECT_EQ((*again)["layers"][i]["paint"]["fill-color"], (*gen)["layers"][i]["paint"]["fill-color"]) << moved;
  }
  const std::string web = "https://tiles.example.com/v1/city.pmtiles";
  auto remote = generated_vector_style(web, json::object(), {"roads"});
  EXPECT_EQ(remote["layers"][0]["paint"]["fill-color"], palette[hash(web) % 8]);

  // A third known name makes it the built-in basemap style over this archive's tiles.
  info.vector_layers.push_back("place");
  auto builtin = vector_style_for_tiles(spec, info);
  ASSERT_TRUE(builtin);
  EXPECT_EQ((*builtin)["layers"].size(), 32u);
  EXPECT_EQ((*builtin)["sources"]["vector"]["tiles"][0], "pmtiles:{z}/{x}/{y}@/data/city.pmtiles");
  auto parsed = style::parse_style(*builtin);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->layers.size(), 32u);

  // The user's layers win, each pointed at the one source; the spec's attribution wins.
  spec.attribution = "Mine";
  spec.style_layers = R"([{"id": "a", "type": "line", "source": "other", "source-layer": "roads"}, 7])";
  auto own = vector_style_for_tiles(spec, info);
  ASSERT_TRUE(own);
  EXPECT_EQ((*own)["layers"][0]["source"], "vector");
  EXPECT_EQ((*own)["layers"][1], 7);
  EXPECT_EQ((*own)["sources"]["vector"]["attribution"], "Mine");
  // Text that is not a JSON array falls back to the other rules.
  EXPECT_FALSE(style_from_style_layers("{\"id\": 1}", json::object()));
  EXPECT_FALSE(style_from_style_layers("[", json::object()));
  EXPECT_FALSE(style_from_style_layers("", json::object()));
  json many = json::array();
  for (int i = 0; i < 300; ++i) many.push_back({{"id", std::to_string(i)}, {"type", "line"}});
  EXPECT_EQ((*style_from_style_layers(many.dump(), json::object()))["layers"].size(), 256u);
}

}  // namespace
}  // namespace tolvane::tiles::tile_source
