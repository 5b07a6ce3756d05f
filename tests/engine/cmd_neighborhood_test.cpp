// analysis.neighborhood through the session, and raster results of gp.run
// added as raster layers.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "analysis/near/rank.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

// Cafés and a park around Bern's Zytglogge (7.4476, 46.9480).
void add_places(Session& s) {
  data::Dataset cafes("Cafés", data::GeometryKind::Point,
                      {{"sitze", data::FieldType::Integer, std::nullopt},
                       {"name", data::FieldType::Text, std::nullopt},
                       {"umsatz", data::FieldType::Double, std::nullopt}});
  // 0.001° of latitude is 111.2 m; 0.001° of longitude at 46.95° is 76 m.
  cafes.push_feature(data::Point{7.4476, 46.9490}, {data::Value(40), data::Value("Adrianos"), data::Value(1.5)});
  cafes.push_feature(data::Point{7.4476, 46.9460}, {data::Value("12"), data::Value("Kornhaus"), data::Value()});
  cafes.push_feature(data::Point{7.4600, 46.9480}, {data::Value(99), data::Value("Rosengarten"), data::Value(2.0)});
  cmd::layer::add_layer(s, std::move(cafes));
  data::Dataset parks("Pärke", data::GeometryKind::Polygon, {});
  parks.push_feature(data::MultiPolygon{{{{{7.4470, 46.9475}, {7.4482, 46.9475}, {7.4482, 46.9485}, {7.4470, 46.9485}, {7.4470, 46.9475}}}}},
                     {});
  cmd::layer::add_layer(s, std::move(parks));
  data::Dataset hidden("Brunnen", data::GeometryKind::Point, {});
  hidden.push_feature(data::Point{7.4477, 46.9480}, {});
  cmd::layer::add_layer(s, std::move(hidden));
  s.active_map_mut().layers.at(0).visible = false;
}

TEST(CmdNeighborhood, CountsNearestAndSums) {
  Session s(Project::create("Untitled"));
  add_places(s);
  auto r = s.run("analysis.neighborhood", {{"lon", 7.4476}, {"lat", "46.948"}, {"radius", 300}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["radiusKm"], 0.3);
  ASSERT_EQ((*r)["layers"].size(), 2u);  // the hidden fountains are not listed
  const json& cafes = (*r)["layers"][1];
  EXPECT_EQ(cafes["layer"], "Cafés");
  EXPECT_EQ(cafes["count"], 2);
  // 0.001° of latitude north: 111.2 m by the Web Mercator scale at 46.95°.
  EXPECT_NEAR(cafes["nearestKm"].get<double>(), 0.1112, 0.0015);
  EXPECT_EQ(cafes["sums"], (json{{"sitze", 52.0}, {"umsatz", 1.5}}));
  const json& park = (*r)["layers"][0];
  EXPECT_EQ(park["layer"], "Pärke");
  EXPECT_EQ(park["nearestKm"], 0.0);
  EXPECT_EQ(park["sums"], json::object());

  s.active_map_mut().layers.at(1).selection = {0};  // the park's selection goes
  auto only = s.run("analysis.neighborhood",
                    {{"lon", 7.4476}, {"lat", 46.948}, {"radius", 1e9}, {"layers", {"CAFÉS", "cafés", 3}}, {"select", "yes"}});
  ASSERT_TRUE(only) << only.error();
  EXPECT_EQ((*only)["radiusKm"], 5000);
  ASSERT_EQ((*only)["layers"].size(), 1u);
  EXPECT_EQ((*only)["layers"][0]["count"], 3);
  const Map& m = s.active_map();
  // Layers run top first: fountains, parks, cafés.
  EXPECT_EQ(m.layers.at(2).selection, (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_TRUE(m.layers.at(1).selection.empty());
  EXPECT_EQ((*s.run("analysis.neighborhood", {{"lon", 7.4}, {"lat", 46.9}, {"radius", 10}, {"layers", json::array()}}))["layers"],
            json::array());
  for (json bad : {json(0), json(-5)})
    EXPECT_EQ(s.run("analysis.neighborhood", {{"lon", 7.4}, {"lat", 46.9}, {"radius", bad}}).error(),
              "radius is required (metres)");
  EXPECT_EQ(s.run("analysis.neighborhood", {{"lat", 46.9}, {"radius", 5}}).error(), "lon is required");
}

TEST(NearRank, MercatorDistancesScaledToTheGround) {
  data::Dataset ds("d", data::GeometryKind::Point, {});
  // 1,000 Web Mercator metres east at latitude 60 is about 500 m on the ground.
  const double dlon = 1000 / 6378137.0 * 180 / M_PI;
  ds.push_feature(data::Point{10 + dlon, 60}, {});
  ds.push_feature(data::MultiLineString{{{data::Point{10, 60.5}}}}, {});  // one-vertex line
  ds.push_feature(data::Point{10 - dlon, 60}, {});
  auto ranked = analysis::near::rank_by_distance(ds, {0, 1, 2}, 10, 60, 100'000);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].first, 0u);  // equal distances keep the given order
  EXPECT_EQ(ranked[1].first, 2u);
  EXPECT_NEAR(ranked[0].second, 500, 1e-6);
  EXPECT_TRUE(analysis::near::rank_by_distance(ds, {0, 1, 2}, 10, 60, 0).empty());
}

TEST(CmdGpRaster, ToolRastersBecomeRasterLayers) {
  Session s(Project::create("Untitled"));
  data::Dataset wells("Brunnen", data::GeometryKind::Point, {{"ph", data::FieldType::Double, std::nullopt}});
  wells.push_feature(data::Point{8.0, 47.0}, {10.0});
  wells.push_feature(data::Point{8.2, 47.0}, {20.0});
  cmd::layer::add_layer(s, std::move(wells));
  auto r = s.run("gp.run", {{"tool", "idwInterpolation"},
                            {"params", {{"input", "Brunnen"}, {"field", "ph"}, {"extent", "7.975, 46.975, 8.225, 47.025"},
                                        {"pixelSize", 0.05}}}});
  ASSERT_TRUE(r) << r.error();
  const auto& l = s.active_map().layers.at(0);
  EXPECT_EQ(l.name, "Brunnen_ph_idw");
  ASSERT_TRUE(l.raster && l.raster->data);
  EXPECT_EQ(l.raster->data->width, 5u);
  EXPECT_EQ(l.raster->file_name, "Brunnen_ph_idw.tif");
  // Cell centres 8.0 and 8.2 sit on the wells.
  EXPECT_EQ(l.raster->data->bands[0].cells[0], 10.0f);
  EXPECT_EQ(l.raster->data->bands[0].cells[4], 20.0f);
  EXPECT_NE(r->dump().find(std::to_string(l.id)), std::string::npos) << r->dump();
}

}  // namespace
