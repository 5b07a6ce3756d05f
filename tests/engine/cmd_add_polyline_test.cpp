// layer.addEncodedPolyline through the session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;

TEST(AddEncodedPolyline, OneLinePerText) {
  Session s(Project::create("Untitled"));
  auto r = s.run("layer.addEncodedPolyline",
                 {{"polyline", json::array({"_p~iF~ps|U_ulLnnqC_mqNvxq`@", 7, "_ibE_ibE_ibE_ibE"})},
                  {"precision", "6"},
                  {"name", "  Route "}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(s.active_map().layers.size(), 1u);
  const auto& layer = s.active_map().layers[0];
  EXPECT_EQ(layer.name, "Route");
  ASSERT_EQ(layer.dataset.size(), 2u);
  const auto& second = layer.dataset.features()[1];
  EXPECT_EQ(second.attrs[0], tolvane::data::Value(int64_t{2}));
  EXPECT_EQ(second.attrs[1], tolvane::data::Value(int64_t{2}));
  const auto& line = std::get<tolvane::data::MultiLineString>(*second.geometry).lines[0];
  EXPECT_DOUBLE_EQ(line[1].x, 0.2);

  auto plain = s.run("layer.addEncodedPolyline", {{"polyline", "_ibE_ibE_ibE_ibE"}, {"precision", "abc"}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(s.active_map().layers[0].name, "Polyline");
  EXPECT_DOUBLE_EQ(
      std::get<tolvane::data::MultiLineString>(*s.active_map().layers[0].dataset.features()[0].geometry).lines[0][1].x,
      2.0);
}

TEST(AddEncodedPolyline, ErrorsAddNothing) {
  json many = json::array();
  for (int i = 0; i < 10'001; ++i) many.push_back("??");
  const std::pair<json, std::string> cases[] = {
      {json::object(), "polyline is required (text, or a list of texts)"},
      {{{"polyline", 5}}, "polyline is required (text, or a list of texts)"},
      {{{"polyline", many}}, "at most 10000 polylines at once"},
      {{{"polyline", "??"}, {"precision", 6.5}},
       "precision 6.5: give a whole number from 1 to 10 (5 for Google and OSRM, 6 for Valhalla)"},
      {{{"polyline", "??"}, {"precision", 0}},
       "precision 0: give a whole number from 1 to 10 (5 for Google and OSRM, 6 for Valhalla)"},
      {{{"polyline", "??"}}, "polyline 1: a line needs at least two points"},
      {{{"polyline", json::array({"_ibE_ibE_ibE_ibE", "_ibE_", "????"})}},
       "polyline 2: the polyline ends in the middle of a number"},
  };
  Session s(Project::create("Untitled"));
  for (const auto& [params, error] : cases) {
    auto r = s.run("layer.addEncodedPolyline", params);
    ASSERT_FALSE(r) << params.dump().substr(0, 80);
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_TRUE(s.active_map().layers.empty());
}

}  // namespace
