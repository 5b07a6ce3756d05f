// The data workflows and the tool gallery through the session.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
namespace data = tolvane::data;

// Five stations: elevation rises with temperature falling, one text number,
// one row without a reading.
void add_stations(Session& s) {
  data::Dataset ds("Stations", data::GeometryKind::Point,
                   {{"NAME", data::FieldType::Text, std::nullopt},
                    {"elev", data::FieldType::Integer, std::nullopt},
                    {"temp", data::FieldType::Double, std::nullopt},
                    {"flat", data::FieldType::Integer, std::nullopt}});
  ds.push_feature(data::Geometry{data::Point{7.44, 46.95}}, {data::Value("Bern"), data::Value(540), data::Value(9.5), data::Value(7)});
  ds.push_feature(data::Geometry{data::Point{8.54, 47.37}}, {data::Value("Zürich"), data::Value(410), data::Value(10.5), data::Value(7)});
  ds.push_feature(data::Geometry{data::Point{7.98, 46.55}}, {data::Value("Jungfraujoch"), data::Value(3460), data::Value(-7.0), data::Value(7)});
  ds.push_feature(data::Geometry{data::Point{9.84, 46.50}}, {data::Value("St. Moritz"), data::Value(1820), data::Value("1.5"), data::Value(7)});
  ds.push_feature(data::Geometry{data::Point{6.14, 46.20}}, {data::Value("Genève"), data::Value(375), data::Value(), data::Value(7)});
  cmd::layer::add_layer(s, std::move(ds));
}

TEST(CmdWorkflows, Explore) {
  Session s(Project::create("Untitled"));
  add_stations(s);
  auto r = s.run("data.explore", {{"bins", 1}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["fields"], json({"elev", "temp", "flat"}));
  EXPECT_EQ((*r)["histograms"][0]["counts"], json({4, 1})) << "2 bins, Jungfraujoch alone in the top one";
  EXPECT_EQ((*r)["histograms"][2]["counts"], json({5, 0}));
  EXPECT_EQ((*r)["histograms"][2]["min"], 7);
  EXPECT_EQ((*r)["histograms"][1]["min"], -7.0) << "the text 1.5 counts as a number";
  // Elevation and temperature over the four rows with both, by hand:
  // mean elev 1557.5, mean temp 3.625; r = -34638.75 / sqrt(6040475 * 199.1875).
  double rho = (*r)["correlation"][0][1].get<double>();
  EXPECT_NEAR(rho, -34638.75 / std::sqrt(6040475.0 * 199.1875), 1e-12);
  EXPECT_TRUE((*r)["correlation"][2][2].is_null()) << "a constant field has no correlation";
  EXPECT_EQ((*s.run("data.explore", {{"bins", 500}}))["histograms"][0]["counts"].size(), 100u);
  EXPECT_EQ((*s.run("data.explore", {{"bins", 5.5}}))["histograms"][0]["counts"].size(), 10u);
  EXPECT_EQ((*s.run("data.explore", {{"fields", {"ELEV", "elev"}}}))["correlation"].size(), 2u);
  EXPECT_EQ(s.run("data.explore", {{"fields", {"NAME"}}}).error(), "no numeric field 'NAME'");
  EXPECT_EQ(s.run("data.explore", {{"fields", {1}}}).error(), "fields are names");
}

TEST(CmdWorkflows, SimilarSelects) {
  Session s(Project::create("Untitled"));
  add_stations(s);
  EXPECT_EQ(s.run("data.similar", json::object()).error(), "select a feature (or give row)");
  EXPECT_EQ(s.run("data.similar", {{"row", 9}}).error(), "no such row");
  auto r = s.run("data.similar", {{"row", 0}, {"fields", {"elev", "temp"}}, {"count", 2}, {"select", true}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["similar"].size(), 2u);
  EXPECT_EQ((*r)["similar"][0]["row"], 1) << "Zürich is nearest Bern";
  EXPECT_EQ(s.active_map().layers[0].selection, (std::vector<uint64_t>{1, 3, 0}));
}

TEST(CmdWorkflows, ConvertAndProfile) {
  tolvane::engine::testing::TempDir dir("tolvane_wf_");
  Session s(Project::create("Untitled"));
  add_stations(s);
  auto r = s.run("data.convert", {{"format", "kml"}, {"nameField", "missing"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE((*r)["text"].get<std::string>().find("<name>Zürich</name>"), std::string::npos);
  EXPECT_EQ(s.run("data.convert", {{"format", "GeoJSON"}}).error(), "unknown format 'GeoJSON'");
  EXPECT_EQ(s.run("data.convert", json::object()).error(), "format is required");
  std::string path = (dir.path / "stations.geojson").string();
  r = s.run("data.convert", {{"format", "geojson"}, {"path", path}});
  ASSERT_TRUE(r) << r.error();
  std::ifstream in(path);
  auto back = json::parse(in);
  EXPECT_EQ(back["features"].size(), 5u);
  EXPECT_EQ((*r)["bytes"], std::filesystem::file_size(path));

  r = s.run("data.profile", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["features"], 5);
  EXPECT_EQ((*r)["fields"][1]["type"], "Long");
  EXPECT_EQ((*r)["fields"][1]["min"], 375);
  EXPECT_EQ((*r)["fields"][1]["max"], 3460);
  EXPECT_EQ((*r)["fields"][0]["min"], nullptr);
}

TEST(CmdWorkflows, Gallery) {
  Session s(Project::create("Untitled"));
  auto r = s.run("gp.gallery", {{"kind", 5}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->empty());
  EXPECT_EQ((*r)[0], json({{"id", "buffer"}, {"name", "Buffer"}, {"summary", (*r)[0]["summary"]}, {"command", "gp.run"}}));
  EXPECT_EQ(s.run("gp.gallery", {{"kind", "Ready"}}).error(), "unknown gallery 'Ready'");
  r = s.run("gp.gallery", {{"kind", "raster"}});
  ASSERT_TRUE(r);
  bool zonal = false;
  for (const auto& e : *r) zonal |= e["id"] == "zonalStats";
  EXPECT_TRUE(zonal);
}

TEST(CmdWorkflows, SimulatePointsInPolygons) {
  Session s(Project::create("Untitled"));
  // Two districts, the first with a lake cut out of it.
  data::Dataset ds("Districts", data::GeometryKind::Polygon, {{"people", data::FieldType::Double, std::nullopt}});
  data::MultiPolygon a{{{{{8.40, 47.30}, {8.60, 47.30}, {8.60, 47.45}, {8.40, 47.45}, {8.40, 47.30}},
                         {{8.45, 47.35}, {8.55, 47.35}, {8.55, 47.40}, {8.45, 47.40}, {8.45, 47.35}}}}};
  data::MultiPolygon b{{{{{7.40, 46.90}, {7.50, 46.90}, {7.50, 47.00}, {7.40, 47.00}, {7.40, 46.90}}}}};
  ds.push_feature(data::Geometry{a}, {data::Value(2.5)});
  ds.push_feature(data::Geometry{b}, {data::Value("7")});
  cmd::layer::add_layer(s, std::move(ds));

  auto r = s.run("analysis.simulate", {{"count", 2.9}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["points"], 4);
  const Layer* pts = s.active_map().layer_by_id((*r)["layer"].get<uint32_t>());
  ASSERT_NE(pts, nullptr);
  EXPECT_EQ(pts->name, "Districts_simulated");
  for (const auto& f : pts->dataset.features()) {
    auto p = std::get<data::Point>(*f.geometry);
    bool in_lake = p.x > 8.45 && p.x < 8.55 && p.y > 47.35 && p.y < 47.40;
    EXPECT_FALSE(in_lake);
  }
  const auto first = pts->dataset.features()[0].geometry;
  // The same seed gives the same points.
  auto again = s.run("analysis.simulate", {{"layer", "Districts"}, {"count", 2}});
  ASSERT_TRUE(again);
  const Layer* pts2 = s.active_map().layer_by_id((*again)["layer"].get<uint32_t>());
  EXPECT_EQ(pts2->dataset.features()[0].geometry, first);

  r = s.run("analysis.simulate", {{"layer", "Districts"}, {"field", "PEOPLE"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["points"], 10) << "2.5 rounds to 3, the text 7 gives 7";
  EXPECT_EQ(s.run("analysis.simulate", {{"layer", "Districts"}, {"field", "nope"}}).error(), "no field named 'nope'");
  EXPECT_EQ(s.run("analysis.simulate", {{"layer", "Districts"}, {"count", 600000}}).value()["points"], 200000);
  EXPECT_EQ(s.run("analysis.simulate", {{"layer", "Districts_simulated"}}).error(), "points are simulated inside polygons");
}

}  // namespace
