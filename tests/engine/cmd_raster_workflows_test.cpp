// The raster workflows through the session: raster functions and chains,
// suitability, the viewshed and kept runs, line of sight and interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "data/raster/raster_data.hpp"
#include "engine/cmd/analysis/analysis_cmds.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/raster/add.hpp"
#include "engine/cmd/workflows/raster_result.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;
namespace dr = tolvane::data::raster;
constexpr float ND = -3.4e38f;

dr::RasterData raster(std::string name, uint32_t w, uint32_t h, std::vector<std::vector<float>> bands,
                      dr::GeoTransform t, data::Crs crs = data::Crs::epsg(32632),
                      std::optional<double> nodata = std::nullopt) {
  auto r = dr::RasterData::from_cells(std::move(name), w, h, std::move(bands), t, crs, nodata,
                                      dr::ColourModel::grey(), "Float32");
  EXPECT_TRUE(r);
  return std::move(*r);
}

// A slope of the Black Forest in UTM 32N: 10 m cells rising 10 m a cell eastwards.
dr::RasterData plane(uint32_t w = 8, uint32_t h = 6) {
  std::vector<float> z(size_t(w) * h);
  for (uint32_t i = 0; i < z.size(); ++i) z[i] = float(420 + 10 * (i % w));
  return raster("dem", w, h, {z}, {412'000, 5'320'060, 10, -10});
}

void add(Session& s, dr::RasterData r) {
  const std::string name = r.name;
  ASSERT_TRUE(cmd::raster::add_computed_raster(s, name, std::move(r)));
}

const dr::RasterData& top_raster(const Session& s) {
  const auto& l = s.active_map().layers.at(0);
  EXPECT_TRUE(l.raster && l.raster->data);
  return *l.raster->data;
}

// gdalinfo's minimum and maximum of the GeoTIFF a layer keeps.
std::optional<std::pair<double, double>> gdal_min_max(const Session& s) {
  const auto& l = s.active_map().layers.at(0);
  tolvane::engine::testing::TempDir dir("tolvane_raster_wf_");
  const auto path = dir.path / "kept.tif";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(l.raster->embedded->data()), l.raster->embedded->size());
  const std::string cmd = "gdalinfo -json -stats " + path.string() + " 2>/dev/null";
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
  }
  auto j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.contains("bands")) return std::nullopt;
  const auto& b = j["bands"][0];
  return std::pair{b["minimum"].get<double>(), b["maximum"].get<double>()};
}

TEST(CmdRasterFunctions, OneFunctionAndAChain) {
  Session s(Project::create("Untitled"));
  add(s, plane());
  auto r = s.run("raster.function", {{"layer", "DEM"}, {"function", "slope"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(s.active_map().layers.at(0).name, "dem_slope");
  EXPECT_EQ(s.active_map().layers.at(0).raster->file_name, "dem_slope.tif");
  const auto& slope = top_raster(s);
  EXPECT_NEAR(slope.bands[0].cells[9], 45.0, 1e-4);
  // The edge columns read themselves for the missing neighbours: half the
  // gradient, atan(0.5).
  EXPECT_NEAR(slope.bands[0].cells[8], 26.565051, 1e-4);
  if (auto mm = gdal_min_max(s)) {
    EXPECT_NEAR(mm->first, 26.565051, 1e-4);
    EXPECT_NEAR(mm->second, 45, 1e-4);
  }
  // slope, then a threshold at 20 degrees: every cell is steep.
  auto c = s.run("raster.functionChain",
                 {{"layer", "dem"}, {"steps", {{{"function", "slope"}}, {{"function", "threshold"}, {"value", 20}}}},
                  {"name", "   "}});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(s.active_map().layers.at(0).name, "dem_slope_threshold");
  for (float v : top_raster(s).bands[0].cells) ASSERT_EQ(v, 1.0f);

  // Resampling onto a coarser grid over the same ground.
  add(s, raster("coarse", 4, 3, {std::vector<float>(12)}, {412'005, 5'320'055, 20, -20}));
  auto rs = s.run("raster.function", {{"layer", "dem"}, {"function", "resample"}, {"target", "coarse"}});
  ASSERT_TRUE(rs) << rs.error();
  const auto& on = top_raster(s);
  EXPECT_EQ(s.active_map().layers.at(0).name, "dem_resample");
  EXPECT_EQ(on.width, 4u);
  // The coarse centres 15, 35, 55 and 75 m in fall in fine columns 1, 3, 5 and 7.
  EXPECT_EQ(on.bands[0].cells[0], 430.0f);
  EXPECT_EQ(on.bands[0].cells[3], 490.0f);
}

TEST(CmdRasterFunctions, Failures) {
  Session s(Project::create("Untitled"));
  data::Dataset pts("dem", data::GeometryKind::Point, {});
  pts.push_feature(data::Geometry{data::Point{7.9, 47.9}}, {});
  add(s, plane());
  cmd::layer::add_layer(s, std::move(pts));
  s.active_map_mut().layers.at(0).name = "dem";  // a feature layer named dem above the raster
  add(s, raster("scene", 2, 1, {{1, 2}, {3, 4}, {5, 6}}, {412'000, 5'320'060, 10, -10}));
  struct Case {
    const char* id;
    json params;
    std::string error;
  };
  const json bogus = {{"function", "bogus"}};
  const Case cases[] = {
      {"raster.function", {{"layer", 3}, {"function", "slope"}}, "layer is required"},
      {"raster.function", {{"layer", "dem"}, {"function", "slope"}}, "no raster layer 'dem'"},
      {"raster.function", {{"layer", "scene"}}, "function is required"},
      {"raster.function", {{"layer", "scene"}, {"function", "Slope"}}, "unknown raster function 'Slope'"},
      {"raster.function", {{"layer", "scene"}, {"function", "ndvi"}, {"band", 5}}, "scene has bands 1 to 3"},
      {"raster.function", {{"layer", "scene"}, {"function", "ndvi"}}, "the raster has no band 4"},
      {"raster.function", {{"layer", "scene"}, {"function", "remap"}, {"ranges", {{1, 2}}}},
       "each range is [lo, hi, value]"},
      {"raster.function", {{"layer", "scene"}, {"function", "remap"}}, "ranges is [[lo, hi, value], …]"},
      {"raster.function", {{"layer", "scene"}, {"function", "bandMath"}},
       "expression is required (b1, b2… with + - * /)"},
      {"raster.function", {{"layer", "scene"}, {"function", "threshold"}}, "value is required"},
      {"raster.function", {{"layer", "scene"}, {"function", "resample"}}, "target (a raster to match) is required"},
      {"raster.functionChain", {{"layer", "scene"}, {"steps", json::object()}}, "steps is required"},
      {"raster.functionChain", {{"layer", "scene"}, {"steps", json::array()}}, "give 1 to 20 steps"},
      {"raster.functionChain", {{"layer", "scene"}, {"steps", json(std::vector<json>(21, {{"function", "slope"}}))}},
       "give 1 to 20 steps"},
      {"raster.functionChain", {{"layer", "scene"}, {"steps", {{{"function", "slope"}}, bogus}}},
       "step 2 (bogus): unknown raster function 'bogus'"},
      {"raster.functionChain", {{"layer", "scene"}, {"steps", {json::object()}}}, "step 1 (?): function is required"},
      {"raster.functionChain", {{"layer", "scene"}, {"steps", {{{"function", "slope"}}, {{"function", "slope"}, {"band", 2}}}}},
       "step 2 (slope): scene has bands 1 to 1"},
  };
  const size_t layers = s.active_map().layers.size();
  for (const auto& c : cases) {
    auto r = s.run(c.id, c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error(), c.error) << c.params.dump();
  }
  EXPECT_EQ(s.active_map().layers.size(), layers);
  // NDVI with named bands; the default name is the raster's and the function's.
  auto n = s.run("raster.function", {{"layer", "scene"}, {"function", "ndvi"}, {"nir", 3}, {"red", 1}});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(s.active_map().layers.at(0).name, "scene_ndvi");
  EXPECT_FLOAT_EQ(top_raster(s).bands[0].cells[0], 4.0f / 6.0f);
}

TEST(CmdSuitability, WeightedScores) {
  Session s(Project::create("Untitled"));
  // Two criteria on one 3-cell grid: slope classes and distance classes.
  add(s, raster("slope", 3, 1, {{3, 12, -9999}}, {412'000, 5'320'060, 10, -10}, data::Crs::epsg(32632), -9999.0));
  add(s, raster("dist", 3, 1, {{150, 900, 150}}, {412'000, 5'320'060, 10, -10}));
  const json criteria = {
      {{"layer", "slope"}, {"ranges", {{0, 10, 10}, {10, 30, 4}}}, {"weight", 3}},
      {{"layer", "DIST"}, {"ranges", {{0, 500, 2}, {500, 1000, 8}, {"x", 0, 1}}}, {"weight", 1}, {"band", 2.5}},
  };
  auto r = s.run("analysis.suitability", {{"criteria", criteria}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(s.active_map().layers.at(0).name, "Suitability");
  const auto& cells = top_raster(s).bands[0].cells;
  EXPECT_FLOAT_EQ(cells[0], 8.0f);                // (3 × 10 + 1 × 2) / 4
  EXPECT_FLOAT_EQ(cells[1], 5.0f);                // (3 × 4 + 1 × 8) / 4
  EXPECT_EQ(cells[2], ND);                        // no slope there

  struct Case {
    json params;
    std::string error;
  };
  const Case cases[] = {
      {json::object(), "criteria is required"},
      {{{"criteria", json::object()}}, "criteria is required"},
      {{{"criteria", json::array()}}, "give 1 to 20 criteria"},
      {{{"criteria", {{{"ranges", {{0, 1, 1}}}}}}}, "each criterion names a raster layer"},
      {{{"criteria", {{{"layer", "nowhere"}, {"ranges", {{0, 1, 1}}}}}}}, "no raster layer 'nowhere'"},
      {{{"criteria", {{{"layer", "slope"}, {"band", 0}, {"ranges", {{0, 1, 1}}}}}}}, "slope has bands 1 to 1"},
      {{{"criteria", {{{"layer", "slope"}, {"ranges", {{0, 10, "x"}, {0, 10}}}}}}},
       "each criterion has ranges [[lo, hi, score], …]"},
      {{{"criteria", {{{"layer", "slope"}, {"ranges", {{0, 10, 1}}}, {"weight", -1}},
                      {{"layer", "dist"}, {"ranges", {{0, 10, 1}}}, {"weight", 0}}}}},
       "the weights must add up to more than zero"},
  };
  for (const auto& c : cases) {
    auto e = s.run("analysis.suitability", c.params);
    ASSERT_FALSE(e) << c.params.dump();
    EXPECT_EQ(e.error(), c.error) << c.params.dump();
  }
}

TEST(CmdViewshed, VisibleCellsAndKeptRuns) {
  Session s(Project::create("Untitled"));
  // Flat ground at 300 m with a 40 m wall in column 6; 10 m cells.
  std::vector<float> z(12 * 3, 300.0f);
  for (int r = 0; r < 3; ++r) z[r * 12 + 6] = 340;
  add(s, raster("wall", 12, 3, {z}, {412'000, 5'320'030, 10, -10}));
  auto observer = top_raster(s).projection.inverse(412'015, 5'320'015);  // column 1, row 1
  ASSERT_TRUE(observer);
  const json at = {{"layer", "wall"}, {"lon", observer->first}, {"lat", observer->second}};
  auto r = s.run("analysis.viewshed", at);
  ASSERT_TRUE(r) << r.error();
  // Columns 0 … 6 of three rows see the observer; the wall hides the rest.
  EXPECT_EQ((*r)["visibleCells"], 21);
  EXPECT_EQ((*r)["layer"], s.active_map().layers.at(0).id);
  EXPECT_EQ(s.active_map().layers.at(0).name, "wall_viewshed");
  // A radius of 0 is taken as 1 m: only the observer's own cell.
  json tiny = at;
  tiny["radius"] = 0;
  EXPECT_EQ((*s.run("analysis.viewshed", tiny))["visibleCells"], 1);
  json banded = at;
  banded["band"] = 0;
  EXPECT_EQ(s.run("analysis.viewshed", banded).error(), "wall has bands 1 to 1");
  EXPECT_EQ(s.run("analysis.viewshed", {{"layer", "wall"}, {"lon", 7.9}}).error(), "lat is required");

  // Kept runs: taken once, by a command of the same label or none.
  auto kept = cmd::workflows::raster_with_geotiff(top_raster(s));
  ASSERT_TRUE(kept);
  s.kept_runs = std::make_shared<cmd::workflows::KeptRuns>();
  s.kept_runs->runs.push_back({7, "Viewshed", *kept});
  s.kept_runs->runs.push_back({8, std::nullopt, *kept});
  EXPECT_EQ(s.run("analysis.interpolate", {{"ran", 7}}).error(),
            "that run made another command's raster, not Interpolate (IDW)'s");
  EXPECT_EQ(s.kept_runs->runs.size(), 2u);
  for (json bad : {json("7"), json(-1), json(7.0)})
    EXPECT_EQ(s.run("analysis.viewshed", {{"ran", bad}}).error(), "ran is the number of a run the app worked out");
  EXPECT_EQ(s.run("analysis.viewshed", {{"ran", 9}}).error(), "that run is no longer kept: run it again");
  ASSERT_TRUE(s.run("analysis.viewshed", {{"ran", 7}}));
  ASSERT_TRUE(s.run("analysis.interpolate", {{"ran", 8}}));
  EXPECT_TRUE(s.kept_runs->runs.empty());
}

TEST(CmdLineOfSight, StretchesAndProfile) {
  Session s(Project::create("Untitled"));
  // A ridge across an east-west valley near the equator, 0.0001° (11 m) cells:
  // over 1.1 km the earth's curvature hides nothing.
  std::vector<float> z(100 * 3, 100.0f);
  for (int r = 0; r < 3; ++r) z[r * 100 + 50] = 400;
  add(s, raster("valley", 100, 3, {z}, {10.0, 0.00015, 0.0001, -0.0001}, data::Crs::wgs84()));
  auto r = s.run("analysis.lineOfSight", {{"layer", "valley"}, {"from", {10.00005, 0}}, {"to", {10.00985, 0}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["visible"], false);
  EXPECT_EQ((*r)["profile"].size(), 100u);
  EXPECT_EQ((*r)["profile"][0]["distance"], 0.0);
  const auto& l = s.active_map().layers.at(0);
  EXPECT_EQ(l.name, "Line of Sight");
  // Seen up to the ridge, hidden behind it: two stretches sharing a point.
  ASSERT_EQ(l.dataset.size(), 2u);
  EXPECT_EQ(l.dataset.features()[0].attrs[0], data::Value(true));
  EXPECT_EQ(l.dataset.features()[1].attrs[0], data::Value(false));
  const auto& a = std::get<data::MultiLineString>(*l.dataset.features()[0].geometry).lines[0];
  const auto& b = std::get<data::MultiLineString>(*l.dataset.features()[1].geometry).lines[0];
  EXPECT_EQ(a.back(), b.front());
  EXPECT_TRUE(std::holds_alternative<map::UniqueRenderer>(l.renderer.v));

  // The same point twice: one sample, seen, no feature.
  auto same = s.run("analysis.lineOfSight", {{"layer", "valley"}, {"from", {10.002, 0}}, {"to", {10.002, 0}}});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ((*same)["visible"], true);
  EXPECT_EQ((*same)["profile"].size(), 1u);
  EXPECT_EQ(s.active_map().layers.at(0).dataset.size(), 0u);

  EXPECT_EQ(s.run("analysis.lineOfSight", {{"layer", "valley"}, {"from", {10, 95}}, {"to", {10, 0}}}).error(),
            "from is [lon, lat]");
  EXPECT_EQ(s.run("analysis.lineOfSight", {{"layer", "valley"}, {"from", {10, 0}}, {"to", "x"}}).error(),
            "to is [lon, lat]");
  EXPECT_EQ(s.run("analysis.lineOfSight", {{"layer", "valley"}, {"from", {9, 0}}, {"to", {10.001, 0}}}).error(),
            "the observer is outside the raster or on no-data");
}

TEST(CmdInterpolate, SetUpAndSurface) {
  Session s(Project::create("Untitled"));
  data::Dataset ds("Wells", data::GeometryKind::Point, {{"ph", data::FieldType::Text, std::nullopt}});
  ds.push_feature(data::Geometry{data::Point{7.0, 46.0}}, {data::Value("7.5")});
  ds.push_feature(data::Geometry{data::Point{9.0, 47.0}}, {data::Value("6.5")});
  ds.push_feature(data::Geometry{data::Point{8.0, 46.5}}, {data::Value("12,5")});  // a decimal comma: no point
  cmd::layer::add_layer(s, std::move(ds));
  auto job = cmd::analyses::interpolate_setup(s, {{"field", "PH"}, {"power", 50}, {"neighbors", 0}});
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->points.size(), 2u);
  EXPECT_NEAR(job->min_x, 6.9, 1e-12);
  EXPECT_NEAR(job->max_x, 9.1, 1e-12);
  EXPECT_NEAR(job->min_y, 45.95, 1e-12);
  EXPECT_NEAR(job->max_y, 47.05, 1e-12);
  EXPECT_NEAR(job->cell_size, 2.2 / 300, 1e-12);
  EXPECT_EQ(job->power, 10);
  EXPECT_EQ(job->neighbours, 1u);
  EXPECT_EQ(job->name, "Wells_PH_idw");
  auto other = cmd::analyses::interpolate_setup(s, {{"field", "ph"}, {"power", "3"}, {"neighbors", 8.5}});
  EXPECT_EQ(other->power, 3);
  EXPECT_EQ(other->neighbours, 12u);
  EXPECT_EQ(cmd::analyses::interpolate_setup(s, {{"field", {"ph"}}}).error(), "field is required");
  EXPECT_EQ(cmd::analyses::interpolate_setup(s, {{"field", "depth"}}).error(), "no field named 'depth'");

  // The environment's extent frames the grid; points outside it still weigh.
  ASSERT_TRUE(s.run("gp.env", {{"extent", {7.5, 46.2, 8.5, 46.8}}, {"cellSize", 0.25}}));
  auto framed = cmd::analyses::interpolate_setup(s, {{"field", "ph"}});
  EXPECT_EQ(framed->points.size(), 2u);
  EXPECT_EQ(framed->min_x, 7.5);
  EXPECT_EQ(framed->cell_size, 0.25);
  auto r = s.run("analysis.interpolate", {{"field", "ph"}});
  ASSERT_TRUE(r) << r.error();
  const auto& surface = top_raster(s);
  EXPECT_EQ(s.active_map().layers.at(0).name, "Wells_ph_idw");
  EXPECT_EQ(surface.width, 4u);
  EXPECT_EQ(surface.height, 3u);
}

}  // namespace

namespace cmd_raster_workflows_test {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

std::string shell_output(const std::string& command) {
  std::string text;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
  }
  return text;
}

// gdallocationinfo's value of a file at a longitude and latitude.
double value_at(const std::string& path, double lon, double lat) {
  return std::stod(shell_output("gdallocationinfo -valonly -wgs84 '" + path + "' " + std::to_string(lon) + " " +
                                std::to_string(lat)));
}

// A GeoTIFF whose first row is its southern edge, as GDAL writes one: raster
// functions and the viewshed work on it, and what they keep reads, in GDAL,
// as the source does at the same places.
TEST(CmdRasterFunctions, SouthUpSourcesGiveNorthUpResults) {
  if (std::system("gdalinfo --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GDAL programs not installed";
  tolvane::engine::testing::TempDir dir("tolvane_south_up_");
  std::string asc = "ncols 20\nnrows 20\nxllcorner 6\nyllcorner 49\ncellsize 0.05\n";
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) asc += std::to_string(100 + 3 * x + 5 * y) + " ";
    asc += "\n";
  }
  const std::string src = dir.file("grid.asc", asc), tif = (dir.path / "southup.tif").string();
  // -a_ullr with the upper edge south of the lower one: a positive cell height.
  ASSERT_EQ(std::system(("gdal_translate -q -a_srs EPSG:4326 -a_ullr 6 49 7 50 '" + src + "' '" + tif +
                         "' >/dev/null 2>&1").c_str()),
            0);
  ASSERT_NE(shell_output("gdalinfo '" + tif + "'").find("Pixel Size = (0.050000000000000,0.050000000000000)"),
            std::string::npos);

  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", tif}}));
  auto doubled = s.run("raster.function", {{"layer", "southup"}, {"function", "bandMath"}, {"expression", "b1 * 2"}});
  ASSERT_TRUE(doubled) << doubled.error();
  const auto& layer = s.active_map().layers.at(0);
  ASSERT_TRUE(layer.raster && layer.raster->data && layer.raster->embedded);
  EXPECT_LT(layer.raster->data->cell_height, 0);
  const std::string kept = (dir.path / "kept.tif").string();
  std::ofstream(kept, std::ios::binary)
      .write(reinterpret_cast<const char*>(layer.raster->embedded->data()),
             static_cast<std::streamsize>(layer.raster->embedded->size()));
  for (auto [lon, lat] : {std::pair{6.025, 49.025}, std::pair{6.975, 49.975}, std::pair{6.525, 49.275}}) {
    SCOPED_TRACE(lon);
    EXPECT_EQ(value_at(kept, lon, lat), 2 * value_at(tif, lon, lat));
  }

  auto seen = s.run("analysis.viewshed", {{"layer", "southup"}, {"lon", 6.5}, {"lat", 49.5}});
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_GT((*seen)["visibleCells"].get<int>(), 0);
  EXPECT_LT(s.active_map().layers.at(0).raster->data->cell_height, 0);
}

}  // namespace cmd_raster_workflows_test
