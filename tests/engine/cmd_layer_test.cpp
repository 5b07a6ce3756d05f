// Adding data, layer names, targets and flags through the session, as the
// command line and the assistant drive them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "temp_dir.hpp"
#include "data/formats/tiff/write.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"

namespace cmd_layer_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kCities = TOLVANE_FIXTURES "/cities.geojson";

// One scratch folder name per test file.
struct TempDir : tolvane::engine::testing::TempDir {
  TempDir() : tolvane::engine::testing::TempDir("tolvane-cmd-layer-") {}
};

TEST(CmdLayer, AddDataAddsNamedLayerAndFitsTheFirstView) {
  Session s(Project::create("Untitled"));
  const auto before = s.active_map().camera;
  auto r = s.run("layer.addData", {{"path", kCities}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["features"], 4);
  const Map& m = s.active_map();
  ASSERT_EQ(m.layers.size(), 1u);
  EXPECT_EQ(m.layers[0].name, "cities");
  EXPECT_EQ(s.active_layer, m.layers[0].id);
  EXPECT_EQ((*r)["layer"], m.layers[0].id);
  EXPECT_NE(m.camera, before);

  // A second add keeps the view, goes on top and gets a unique name.
  const auto fitted = m.camera;
  auto r2 = s.run("layer.addData", {{"path", kCities}, {"name", "  CITIES "}});
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(s.active_map().layers[0].name, "CITIES (2)");
  EXPECT_EQ(s.active_map().camera, fitted);
}

TEST(CmdLayer, UniqueNamesFoldOnlyAsciiCase) {
  Session s(Project::create("Untitled"));
  for (const char* n : {"Roads", "roads", "Roads (2)", "Étang"}) {
    tolvane::data::Dataset ds(n, tolvane::data::GeometryKind::Point, {});
    cmd::layer::add_layer(s, std::move(ds));
  }
  std::vector<std::string> names;
  for (const auto& l : s.active_map().layers) names.insert(names.begin(), l.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Roads", "roads (2)", "Roads (2) (2)", "Étang"}));
  EXPECT_EQ(cmd::layer::unique_layer_name(s, "éTANG"), "éTANG");
}

TEST(CmdLayer, BadInputFailsAndAddsNothing) {
  TempDir dir;
  const std::string truncated = dir.file("cut.geojson", R"({"type":"FeatureCollection","features":[{"type":"Fea)");
  const std::string empty = dir.file("empty.geojson", "");
  const std::string binary = dir.file("noise.geojson", std::string("\x89PNG\r\n\x1a\n\0\0\xff\xfe", 12));
  struct Case {
    json params;
    std::string error_part;
  } cases[] = {
      {json::object(), "path is required"},
      {{{"path", 7}}, "path is required"},
      {{{"path", (dir.path / "missing.geojson").string()}}, "missing.geojson"},
      {{{"path", truncated}}, "cut.geojson: "},
      {{{"path", empty}}, "empty.geojson: "},
      {{{"path", binary}}, "noise.geojson: "},
      {{{"path", dir.path / "a.gpkg"}}, "a.gpkg: GeoPackage: unable to open database file"},
      {{{"path", dir.path / "a.tif"}}, "a.tif: i/o: "},
      {{{"path", dir.file("b.tif", "II*\0junk")}}, "b.tif: GeoTIFF: "},
      {{{"path", kCities}, {"as", "scan"}}, "\"as\": \"scan\" opens a TIFF, PNG or JPEG"},
      {{{"path", kCities}, {"as", "raw"}}, "unknown \"as\": \"raw\" (\"scan\")"},
  };
  Session s(Project::create("Untitled"));
  for (const auto& c : cases) {
    auto r = s.run("layer.addData", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    EXPECT_TRUE(s.active_map().layers.empty());
  }
}

TEST(CmdLayer, RasterFilesBecomeRasterLayersWithTheirDefaultStyle) {
  TempDir dir;
  auto raster = tolvane::data::raster::RasterData::from_cells(
      "dem", 3, 2, {{1.5f, 2, 3, 4, 5, 6.25f}}, {6.5, 46.5, 0.25, -0.25}, tolvane::data::Crs::wgs84(), std::nullopt,
      tolvane::data::raster::ColourModel::grey(), "Float32");
  ASSERT_TRUE(raster);
  auto bytes = tolvane::data::tiff::write_geotiff(*raster, 0);
  ASSERT_TRUE(bytes);
  const std::string path = dir.file("dem.TIF", std::string(bytes->begin(), bytes->end()));
  Session s(Project::create("Untitled"));
  auto r = s.run("layer.addData", {{"path", path}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["width"], 3);
  EXPECT_EQ((*r)["height"], 2);
  EXPECT_EQ((*r)["bands"], 1);
  EXPECT_FALSE(r->contains("georeferenced"));
  ASSERT_EQ(s.active_map().layers.size(), 1u);
  const auto& l = s.active_map().layers[0];
  EXPECT_EQ(l.name, "dem");
  ASSERT_TRUE(l.raster && l.raster->data);
  EXPECT_EQ(l.raster->path, path);
  EXPECT_TRUE(std::holds_alternative<tolvane::map::StretchRenderer>(l.raster->style.renderer.v));
  EXPECT_EQ(l.raster->style.stretch, tolvane::map::Stretch::percent_clip(0.5, 0.5));
  // The view is fitted to the raster: 6.5..7.25 east, 46..46.5 north.
  auto bounds = l.extent();
  EXPECT_NEAR(bounds.min_x, 6.5, 1e-9);
  EXPECT_NEAR(bounds.max_x, 7.25, 1e-9);
  EXPECT_NEAR(bounds.min_y, 46.0, 1e-9);
  EXPECT_NEAR(bounds.max_y, 46.5, 1e-9);
  // A second one of the same name is told apart.
  auto again = s.run("layer.addData", {{"path", path}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(s.active_map().layers[0].name, "dem (2)");
}

TEST(CmdLayer, DelimitedTextWithColumnsAndTablesWithoutGeometry) {
  TempDir dir;
  const std::string pts = dir.file("pts.csv", "name;east;north\na;10;20\nb;11;21\n");
  Session s(Project::create("Untitled"));
  auto r = s.run("layer.addData", {{"path", pts}, {"x", "east"}, {"y", "north"}, {"delimiter", ";"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["features"], 2);
  EXPECT_EQ(s.active_map().layers[0].dataset.geometry_type, tolvane::data::GeometryKind::Point);

  const std::string table = dir.file("t.csv", "code,label\n1,one\n2,two\n");
  auto t = s.run("layer.addData", {{"path", table}});
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(s.project.tables.size(), 1u);
  EXPECT_EQ(s.active_map().layers.size(), 1u);
}

TEST(CmdLayer, TargetsFlagsAndQueries) {
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", kCities}, {"name", "A"}}));
  ASSERT_TRUE(s.run("layer.addData", {{"path", kCities}, {"name", "B"}}));
  ASSERT_TRUE(s.run("layer.select", {{"layer", json::array({"a", "b"})}}));
  EXPECT_EQ(cmd::layer::current_selection(s).size(), 2u);

  // Without "visible" both follow the opposite of the active layer (B).
  ASSERT_TRUE(s.run("layer.visibility", json::object()));
  for (const auto& l : s.active_map().layers) EXPECT_FALSE(l.visible);
  ASSERT_TRUE(s.run("layer.visibility", {{"layer", "A"}, {"visible", "yes"}}));
  EXPECT_TRUE(s.active_map().layers[1].visible);

  auto bad = s.run("layer.select", {{"layer", json::array({"A", "nope"})}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no layer named 'nope'");
  EXPECT_EQ(s.run("layer.select", {{"layer", "A"}, {"mode", "swap"}}).error(),
            "unknown mode 'swap' (replace, toggle or extend)");

  ASSERT_TRUE(s.run("layer.definitionQuery", {{"layer", "A"}, {"where", "name = 'West'"}}));
  auto broken = s.run("layer.definitionQuery", {{"layer", "A"}, {"where", "name = = 'x'"}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(s.active_map().layers[1].definition_query, "name = 'West'");
  ASSERT_TRUE(s.run("layer.definitionQuery", {{"layer", "A"}, {"where", "   "}}));
  EXPECT_FALSE(s.active_map().layers[1].definition_query);

  ASSERT_TRUE(s.run("labels.field", {{"layer", "A"}, {"field", "NAME"}}));
  EXPECT_EQ(s.active_map().layers[1].labels.base.field, "name");
  EXPECT_EQ(s.run("labels.field", {{"layer", "A"}, {"field", "pop"}}).error(), "no field named 'pop'");
  ASSERT_TRUE(s.run("labels.enable", {{"layer", "A"}}));
  EXPECT_TRUE(s.active_map().layers[1].labels.enabled);
  ASSERT_TRUE(s.run("labels.enable", {{"layer", "A"}, {"on", "off"}}));
  EXPECT_FALSE(s.active_map().layers[1].labels.enabled);
}

TEST(CmdLayer, ChecksRefuseWithoutAnActiveLayer) {
  Session s(Project::create("Untitled"));
  auto r = s.run("layer.visibility", json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("select a layer in the Layers pane first"), std::string::npos);
  EXPECT_EQ(cmd::layer::needs_polygons(s), "select a layer containing polygons in the Layers pane first");
  ASSERT_TRUE(s.run("layer.addData", {{"path", kCities}}));
  EXPECT_EQ(cmd::layer::needs_polygons(s), "this works on layers containing polygons");
  EXPECT_EQ(cmd::layer::needs_line_layer(s), "this works on line layers");
  EXPECT_FALSE(cmd::layer::needs_point_layer(s));
  EXPECT_EQ(cmd::layer::needs_streamed_source(s), "this layer's features are already in memory");
  EXPECT_EQ(cmd::layer::specs().size(), 47u);
}

}  // namespace cmd_layer_test
