// analysis.route through the session, and the per-class raster split.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/cmd/gp/split_raster.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

data::Geometry line(std::vector<data::Point> pts) { return data::MultiLineString{{std::move(pts)}}; }

// Forest tracks above Freiburg: a direct track and a detour over a saddle.
void add_tracks(Session& s) {
  data::Dataset ds("Waldwege", data::GeometryKind::Polyline,
                   {{"Name", data::FieldType::Text, std::nullopt}, {"Minuten", data::FieldType::Double, std::nullopt}});
  ds.push_feature(line({{7.85, 47.98}, {7.87, 47.98}}), {data::Value("Höhenweg"), data::Value(30.0)});
  ds.push_feature(line({{7.85, 47.98}, {7.86, 47.99}, {7.87, 47.98}}), {data::Value("Sattel"), data::Value(1.0)});
  cmd::layer::add_layer(s, std::move(ds));
}

TEST(CmdRoute, RoutesOverTheShownFeatures) {
  Session s(Project::create("Untitled"));
  add_tracks(s);
  const json ends = {{"from", {7.85, 47.98}}, {"to", {7.87, 47.98}}};
  auto r = s.run("analysis.route", ends);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(s.active_map().layers.at(0).name, "Route on Waldwege");
  EXPECT_EQ((*r)["segments"], 1);
  const auto& route = s.active_map().layers.at(0).dataset;
  ASSERT_EQ(route.size(), 1u);
  // Straight along one parallel: 0.02° × cos 47.98° of a degree ≈ 1.49 km.
  EXPECT_NEAR((*r)["lengthKm"].get<double>(), 1.4925, 0.002);
  EXPECT_EQ(route.features()[0].attrs[0], data::Value((*r)["lengthKm"].get<double>()));

  // By minutes the saddle wins.
  auto by_time = s.run("analysis.route", {{"layer", "Waldwege"}, {"from", {7.85, 47.98}}, {"to", {7.87, 47.98}},
                                          {"costField", "MINUTEN"}, {"name", "  Zum Schauinsland  "}});
  ASSERT_TRUE(by_time) << by_time.error();
  EXPECT_EQ(s.active_map().layers.at(0).name, "Zum Schauinsland");
  EXPECT_EQ(std::get<data::MultiLineString>(*s.active_map().layers.at(0).dataset.features()[0].geometry).lines[0].size(),
            3u);

  // Hide the saddle: the slow track is the only way left.
  s.active_map_mut().layer_by_id(s.active_map().layers.back().id)->definition_query = "Name = 'Höhenweg'";
  auto hidden = s.run("analysis.route", {{"layer", "Waldwege"}, {"from", {7.85, 47.98}}, {"to", {7.87, 47.98}},
                                         {"costField", "Minuten"}});
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_NEAR((*hidden)["cost"].get<double>(), 30 * 1000 * (*hidden)["lengthKm"].get<double>(), 1e-6);
  EXPECT_EQ(s.active_map().layers.at(0).name, "Route on Waldwege (2)");
}

TEST(CmdRoute, ParametersAndFailures) {
  Session s(Project::create("Untitled"));
  add_tracks(s);
  const uint32_t tracks = s.active_map().layers.at(0).id;
  data::Dataset parks("Parks", data::GeometryKind::Polygon, {});
  cmd::layer::add_layer(s, std::move(parks));
  struct Case {
    json params;
    std::string error;
  };
  const Case cases[] = {
      {{{"layer", "Parks"}, {"costField", "nope"}}, "routes run over a line layer"},
      {{{"layer", tracks}, {"costField", "nope"}, {"from", {7.85, 47.98}}, {"to", {7.87, 47.98}}},
       "no field named 'nope'"},
      {{{"layer", tracks}, {"from", {7.85, 91}}, {"to", "x"}}, "from is [lon, lat]"},
      {{{"layer", tracks}, {"from", {7.85, 47.98}}}, "to is [lon, lat]"},
      // Snap distances are kept within 0 … 1,000,000 m; a text is read as a number.
      {{{"layer", tracks}, {"from", {7.8501, 47.9801}}, {"to", {7.87, 47.98}}, {"snapDistance", -5}},
       "a route end is more than 0 m from the network"},
      {{{"layer", tracks}, {"from", {7.86, 47.9}}, {"to", {7.87, 47.98}}, {"snapDistance", "250"}},
       "a route end is more than 250 m from the network"},
      {{{"layer", tracks}, {"from", {0, 0}}, {"to", {7.87, 47.98}}, {"snapDistance", 5e6}},
       "a route end is more than 1000 km from the network"},
  };
  for (const auto& c : cases) {
    auto r = s.run("analysis.route", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error(), c.error) << c.params.dump();
  }
  // A cost field that is not a text routes without costs.
  auto r = s.run("analysis.route", {{"layer", tracks}, {"from", {7.85, 47.98}}, {"to", {7.87, 47.98}}, {"costField", 3}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["cost"], (*r)["lengthKm"].get<double>() * 1000);
}

TEST(SplitRaster, NamesGridsAndTheFirstFailure) {
  auto grid = data::raster::RasterData::from_cells("cover", 2, 2, {std::vector<float>(4, 0)}, {8.5, 47.4, 0.01, -0.01},
                                                   data::Crs::wgs84(), std::nullopt,
                                                   data::raster::ColourModel::grey(), "Float32");
  ASSERT_TRUE(grid);
  const std::vector<cmd::gp::SplitPiece> pieces{
      {1, 1.0f, {0.5f, 0.25f, 0, 1}}, {1, 0.25f, {1, 1, 1, 1}}, {0, 0, {2, 2, 2, 2}}, {1, 3, {1, 2, 3}}, {0, 0, {9, 9, 9, 9}}};
  cmd::gp::SplitSource source{"cover", &*grid, 2};
  cmd::gp::SplitCursor cursor{&pieces, 0};
  std::optional<std::string> failure;
  std::vector<std::string> names;
  for (;;) {
    auto step = cmd::gp::next_split_raster(cursor, failure, source);
    if (auto* r = std::get_if<data::raster::RasterData>(&step)) {
      names.push_back(r->name);
      EXPECT_EQ(r->origin_x, 8.5);
      EXPECT_EQ(r->data_type, "Float32");
      EXPECT_FALSE(r->nodata);
      continue;
    }
    EXPECT_TRUE(std::holds_alternative<cmd::gp::SplitStop>(step));
    break;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"cover class 1", "cover class 0.25", "cover"}));
  EXPECT_EQ(failure, "band sizes don't match the raster size");
  EXPECT_EQ(cursor.next, 4u);
  const std::vector<cmd::gp::SplitPiece> none;
  cmd::gp::SplitCursor empty{&none, 0};
  EXPECT_TRUE(std::holds_alternative<cmd::gp::SplitEnd>(cmd::gp::next_split_raster(empty, failure, source)));
}

}  // namespace
