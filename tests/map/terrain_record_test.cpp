// The terrain of a map view: every accepted spelling reads to one written
// form, bad records are refused with the record and key named, and a DEM name
// shared by two layers is found.
#include <gtest/gtest.h>

#include "map/map.hpp"
#include "map/records/json_io.hpp"
#include "map/records/terrain_record.hpp"

namespace {

using namespace tolvane::map;
using namespace tolvane::map::records;

std::string read_error(std::string_view text) {
  auto e = read_document(text, [](Reader& r) { (void)read_terrain(r); });
  if (!e) return "read";
  std::string m = *e;
  if (size_t at = m.rfind(" at line "); at != std::string::npos) m.resize(at);
  return m;
}

TEST(TerrainRecord, SpellingsReadToOneWrittenForm) {
  const std::string tiles =
      R"({"source":{"Tiles":{"url":"https://dem.example.org/{z}/{x}/{y}.png","encoding":"Mapbox"}},"exaggeration":2.5})";
  const std::pair<const char*, std::string> cases[] = {
      {R"({"source":{"Layer":"dem"}})", R"({"source":{"Layer":"dem"},"exaggeration":1.0})"},
      // As the terrain command stores it: keys in name order.
      {R"({"exaggeration":1.5,"source":{"Layer":"Höhenmodell"}})",
       R"({"source":{"Layer":"Höhenmodell"},"exaggeration":1.5})"},
      {R"([{"Tiles":["https://dem.example.org/{z}/{x}/{y}.png","Mapbox"]},2.5])", tiles},
      {R"({"source":{"Tiles":{"encoding":{"Mapbox":null},"url":"https://dem.example.org/{z}/{x}/{y}.png","zoom":12}},"exaggeration":2.5})",
       tiles},
      {R"({"source":{"Tiles":{"url":"t/{z}/{x}/{y}.png","encoding":"Terrarium"}},"exaggeration":0})",
       R"({"source":{"Tiles":{"url":"t/{z}/{x}/{y}.png","encoding":"Terrarium"}},"exaggeration":0.0})"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(canonical_terrain(in), out) << in;
    EXPECT_EQ(canonical_terrain(out), out) << "written form reads to itself";
  }
  auto t = terrain_from_text(tiles);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->layer);
  EXPECT_EQ(t->encoding, view::TerrainEncoding::Mapbox);
  EXPECT_EQ(t->exaggeration, 2.5);
}

TEST(TerrainRecord, BadRecordsAreRefusedWithTheirNames) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"source":{"Tiles":{"url":"tiles/{z}/{x}/{y}.png"}}})", "missing field `encoding`"},
      {R"({"source":{"Tiles":{"encoding":"Mapbox"}}})", "missing field `url`"},
      {R"({"source":{"Tiles":["tiles/{z}/{x}/{y}.png"]}})",
       "invalid length 1, expected struct variant TerrainSource::Tiles with 2 elements"},
      {R"({"source":{"Tiles":[]}})", "invalid length 0, expected struct variant TerrainSource::Tiles with 2 elements"},
      {R"({"source":"Layer"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"source":"Tiles"})", "invalid type: unit variant, expected struct variant"},
      {R"({"source":{"Dem":"x"}})", "unknown variant `Dem`, expected `Layer` or `Tiles`"},
      {R"({"source":{"Tiles":{"url":"t","encoding":"terrarium"}}})",
       "unknown variant `terrarium`, expected `Terrarium` or `Mapbox`"},
      {R"({"source":{"Tiles":5}})", "invalid type: integer `5`, expected struct variant TerrainSource::Tiles"},
      {R"({"exaggeration":2})", "missing field `source`"},
      {R"({"source":{"Layer":"dem"},"exaggeration":"2"})", "invalid type: string \"2\", expected f64"},
      {R"({"source":{"Layer":"dem"},"source":{"Layer":"x"}})", "duplicate field `source`"},
      {R"("flat")", "invalid type: string \"flat\", expected struct Terrain"},
  };
  for (const auto& [in, error] : cases) {
    EXPECT_EQ(read_error(in), error) << in;
    EXPECT_FALSE(terrain_from_text(in)) << in;
    EXPECT_EQ(canonical_terrain(in), in) << "text that doesn't read is kept as it is";
  }
}

TEST(TerrainRecord, DemNameSharedByTwoLayers) {
  Map m;
  Layer a, b, c;
  a.name = "DEM";
  b.name = "dem";
  c.name = "Roads";
  m.layers = {a, c};
  m.view.terrain = R"({"source":{"Layer":"dem"},"exaggeration":1.0})";
  EXPECT_FALSE(terrain_dem_conflict(m));
  m.layers.push_back(b);
  EXPECT_EQ(terrain_dem_conflict(m), "dem");
  m.view.terrain = R"({"source":{"Tiles":{"url":"t","encoding":"Mapbox"}},"exaggeration":1.0})";
  EXPECT_FALSE(terrain_dem_conflict(m));
  m.view.terrain.reset();
  EXPECT_FALSE(terrain_dem_conflict(m));
}

}  // namespace
