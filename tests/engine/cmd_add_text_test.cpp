// Delimited-text options and layer.addDataText through the session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data/crs/crs.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
using tolvane::data::GeometryKind;

TEST(DelimitedOptions, Delimiters) {
  struct Case {
    std::string in;
    std::optional<char> want;  // none: an error
  };
  const Case cases[] = {{";", ';'},    {"|", '|'},     {",", ','},      {"\t", '\t'},       {"\\t", '\t'},
                        {"tab", '\t'}, {"TAB", {}},    {"", {}},        {";;", {}},         {"\"", {}},
                        {"\n", {}},    {"\r", {}},     {"\xc3\xa9", {}}, {"\\n", {}}};
  for (const auto& c : cases) {
    auto d = cmd::layer::parse_delimiter(c.in);
    if (c.want) {
      ASSERT_TRUE(d) << c.in;
      EXPECT_EQ(**d, *c.want) << c.in;
    } else {
      ASSERT_FALSE(d) << c.in;
    }
  }
  EXPECT_EQ(cmd::layer::parse_delimiter(std::string(";;")).error(),
            "delimiter ';;': give one character, such as ; or \\t");
  EXPECT_FALSE(*cmd::layer::parse_delimiter(std::nullopt));
}

TEST(DelimitedOptions, BlankValuesCountAsAbsentAndTheCrsIsCheckedFirst) {
  auto none = cmd::layer::delimited_options({{"x", "  "}, {"wkt", 3}, {"name", "n"}});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // An empty delimiter is given (and wrong), unlike a blank column name.
  auto empty = cmd::layer::delimited_options({{"delimiter", ""}});
  ASSERT_FALSE(empty);

  auto both = cmd::layer::delimited_options({{"crs", "EPSG:nonsense"}, {"delimiter", ";;"}});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), tolvane::data::Crs::parse("EPSG:nonsense").error());

  auto ok = cmd::layer::delimited_options({{"x", " east "}, {"y", "north"}, {"crs", "EPSG:3857"}});
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->x, "east");
  EXPECT_TRUE((*ok)->crs);
}

TEST(AddDataText, ReadsTextAsTheKindItsFileNameNames) {
  Session s(Project::create("Untitled"));
  auto csv = s.run("layer.addDataText", {{"fileName", "stops.csv"},
                                         {"text", "id|e|n\n1|10|50\n2|11|51\n"},
                                         {"x", "e"},
                                         {"y", "n"},
                                         {"delimiter", "|"},
                                         {"name", " Stops "}});
  ASSERT_TRUE(csv) << csv.error();
  EXPECT_EQ((*csv)["features"], 2);
  ASSERT_EQ(s.active_map().layers.size(), 1u);
  EXPECT_EQ(s.active_map().layers[0].name, "Stops");
  EXPECT_EQ(s.active_map().layers[0].dataset.geometry_type, GeometryKind::Point);

  // Without options the import's own CSV reading finds lon/lat by name.
  auto plain = s.run("layer.addDataText", {{"fileName", "more.csv"}, {"text", "lon,lat\n1,2\n3,4\n"}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(s.active_map().layers[0].name, "more");
  EXPECT_EQ(s.active_map().layers[0].dataset.size(), 2u);

  auto gj = s.run("layer.addDataText",
                  {{"fileName", "line.geojson"},
                   {"text", R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
                            R"("geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}}]})"}});
  ASSERT_TRUE(gj) << gj.error();
  EXPECT_EQ(s.active_map().layers[0].dataset.geometry_type, GeometryKind::Polyline);
  EXPECT_EQ(s.active_map().layers.size(), 3u);
}

TEST(AddDataText, ErrorsAddNothing) {
  struct Case {
    json params;
    std::string error;  // exact, or the start when it ends in "..."
  };
  const Case cases[] = {
      {{{"text", "a"}}, "fileName is required"},
      {{{"fileName", 5}, {"text", "a"}}, "fileName is required"},
      {{{"fileName", "a.csv"}}, "text is required"},
      {{{"fileName", "a.csv"}, {"text", "x\n1\n"}, {"delimiter", "tabs"}},
       "delimiter 'tabs': give one character, such as ; or \\t"},
      {{{"fileName", "a.csv"}, {"text", "a,b\n1,2\n"}, {"x", "nope"}, {"y", "b"}}, "a.csv: ..."},
      {{{"fileName", "broken.geojson"}, {"text", "{\"type\":\"FeatureCollection\",\"features\":["}},
       "broken.geojson: ..."},
      {{{"fileName", "data.xyz"}, {"text", "1 2 3"}}, "data.xyz: ..."},
  };
  Session s(Project::create("Untitled"));
  for (const auto& c : cases) {
    auto r = s.run("layer.addDataText", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(s.active_map().layers.empty());
    EXPECT_TRUE(s.project.tables.empty());
  }
}

}  // namespace
