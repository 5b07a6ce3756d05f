#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/formats/topojson/read.hpp"

namespace tolvane::data::topojson {
namespace {

TEST(TopoJson, ObjectsNamesArcsAndIds) {
  const std::string text = R"({"type":"Topology",
    "transform":{"scale":[0.5,0.5],"translate":[10,20]},
    "arcs":[[[2,4],[1,1]],[[0,0],[2,0]],"junk"],
    "objects":{
      "rivers":{"type":"GeometryCollection","geometries":[
        {"type":"LineString","arcs":[0],"id":7,"properties":{"name":"a"}},
        {"type":"LineString","arcs":[-1],"properties":{"id":"x"}},
        {"type":"LineString","arcs":[9]},
        {"type":null}]},
      "land":{"type":"Point","coordinates":[1,2]}}})";
  auto layers = read("/data/world.topojson", text);
  ASSERT_TRUE(layers) << layers.error().fmt();
  ASSERT_EQ(layers->size(), 2u);
  EXPECT_EQ((*layers)[0].dataset.name, "world land");
  const auto& rivers = (*layers)[1];
  EXPECT_EQ(rivers.dataset.name, "world rivers");
  ASSERT_EQ(rivers.dataset.size(), 4u);
  const auto& line = std::get<MultiLineString>(*rivers.dataset.features()[0].geometry).lines[0];
  EXPECT_EQ(line, (Line{{11, 22}, {11.5, 22.5}}));
  const auto& reversed = std::get<MultiLineString>(*rivers.dataset.features()[1].geometry).lines[0];
  EXPECT_EQ(reversed, (Line{{11.5, 22.5}, {11, 22}}));
  auto id = *rivers.dataset.field_index("id");
  EXPECT_EQ(rivers.dataset.features()[0].attrs[id], Value{"7"});
  EXPECT_EQ(rivers.dataset.features()[1].attrs[id], Value{"x"});
  EXPECT_FALSE(rivers.dataset.features()[2].geometry);
  EXPECT_FALSE(rivers.dataset.features()[3].geometry);
  EXPECT_EQ(rivers.skipped, 1u);
  EXPECT_EQ(rivers.notes, std::vector<std::string>{"1 geometries had arcs that couldn't be read"});

  auto single = read("counties.topo.json", R"({"type":"Topology","objects":{"c":{"type":"Point","coordinates":[1,2]}}})");
  ASSERT_TRUE(single);
  EXPECT_EQ((*single)[0].dataset.name, "counties");
}

TEST(TopoJson, StitchingAndRefusals) {
  Topology topo;
  topo.arcs = {{{0, 0}, {1, 0}}, {{2, 0}, {1, 0}}, {{5, 5}}};
  auto joined = stitch_arcs(topo, nlohmann::json::parse("[0,-2]"));
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->size(), 3u);
  EXPECT_EQ(joined->back(), (std::pair<double, double>{2, 0}));
  EXPECT_FALSE(stitch_arcs(topo, nlohmann::json::parse("[1.5]")));
  EXPECT_FALSE(stitch_arcs(topo, nlohmann::json::parse("[7]")));
  topo.budget = 1;
  EXPECT_FALSE(stitch_arcs(topo, nlohmann::json::parse("[0]")));

  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"nope", "t.json: expected ident at line 1 column 2"},
      {R"({"type":"Feature"})", "t.json: not a TopoJSON topology"},
      {R"({"type":"Topology","objects":{}})", "t.json: no objects"},
  };
  for (const Case& c : cases) {
    auto r = read("t.json", c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fmt(), c.want);
  }
  EXPECT_TRUE(looks_like_topojson("\xEF\xBB\xBF{ \"type\" :\n \"Topology\" }"));
  EXPECT_FALSE(looks_like_topojson(std::string(600, ' ') + R"({"type":"Topology"})"));
}

}  // namespace
}  // namespace tolvane::data::topojson
