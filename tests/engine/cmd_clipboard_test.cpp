// Copy, cut and paste of features through the session's clipboard, and the
// shared edit step they end in: real-looking parcels (holes, several parts,
// names in several scripts), pastes across coordinate systems and between
// layers whose fields differ, the data design refusing a paste.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/raster/raster_data.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::engine;
using data::FieldType;
using data::GeometryKind;
using data::Value;
using nlohmann::json;

data::Polygon square(double x, double y, double d) {
  return {{{x, y}, {x + d, y}, {x + d, y + d}, {x, y + d}, {x, y}}};
}

// Three parcels on Lake Zurich's shore: one with a courtyard hole, one of
// two parts, one plain.
data::Dataset parcels() {
  data::Dataset ds("Parcelles", GeometryKind::Polygon,
                   {{"name", FieldType::Text, {}}, {"area", FieldType::Double, {}}, {"code", FieldType::Integer, {}}});
  data::Polygon holed = square(8.5400, 47.3600, 0.0100);
  holed.push_back({{8.5430, 47.3630}, {8.5430, 47.3660}, {8.5460, 47.3660}, {8.5460, 47.3630}, {8.5430, 47.3630}});
  ds.push_feature(data::MultiPolygon{{holed}}, {"Zürich Seebecken", 1.25, 101});
  ds.push_feature(data::MultiPolygon{{square(8.5600, 47.3500, 0.002), square(8.5700, 47.3500, 0.003)}},
                  {"Δέλτα 東京", 0.5, 102});
  ds.push_feature(data::MultiPolygon{{square(8.5800, 47.3400, 0.004)}}, {"Küsnacht", 2.0, 103});
  return ds;
}

data::Dataset stations() {
  data::Dataset ds("Stations", GeometryKind::Point, {{"name", FieldType::Text, {}}});
  ds.push_feature(data::Point{8.5402, 47.3782}, {"Zürich HB"});
  return ds;
}

const Layer& layer_named(const Session& s, std::string_view name) {
  for (const auto& l : s.active_map().layers)
    if (l.name == name) return l;
  throw std::runtime_error("no layer");
}
Layer& layer_named(Session& s, std::string_view name) {
  for (auto& l : s.active_map_mut().layers)
    if (l.name == name) return l;
  throw std::runtime_error("no layer");
}

TEST(Clipboard, CopyAndCutTheSelection) {
  Session s(Project::create("Untitled"));
  cmd::layer::add_layer(s, parcels());
  cmd::layer::add_layer(s, stations());  // active, on top, nothing selected
  EXPECT_EQ(s.run("edit.copy", json::object()).error(), "Copy: nothing is selected");
  layer_named(s, "Parcelles").selection = {1, 0, 7};

  auto r = s.run("edit.copy", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["copied"], 2);
  EXPECT_EQ((*r)["layer"], "Parcelles");
  ASSERT_TRUE(s.clipboard);
  EXPECT_EQ(s.clipboard->features()[0], parcels().features()[1]) << "selection order";
  EXPECT_EQ(s.clipboard->features()[1], parcels().features()[0]);

  // The text is GeoJSON another reader takes: two polygons, the hole kept.
  engine::testing::TempDir dir("tolvane-clipboard-");
  const std::string path = dir.file("copied.geojson", (*r)["text"].get<std::string>());
  const std::string info = engine::testing::shell_output("ogrinfo -ro -al -geom=ISO_WKT '" + path + "' 2>/dev/null");
  EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Δέλτα 東京"), std::string::npos) << info;
  EXPECT_NE(info.find("MULTIPOLYGON (((8.56 47.35,8.562 47.35,8.562 47.352,8.56 47.352,8.56 47.35)),((8.57 47.35"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("(8.543 47.363,8.543 47.366,8.546 47.366,8.546 47.363,8.543 47.363)"), std::string::npos)
      << info;

  ASSERT_TRUE(s.run("edit.copy", json::object()));
  ASSERT_GE(s.notices.size(), 2u);
  EXPECT_EQ(s.notices[s.notices.size() - 1].text, "Copied 2 features from Parcelles");
  EXPECT_EQ(s.notices[s.notices.size() - 2].text, "Copied 2 features from Parcelles");
  EXPECT_EQ(s.undo_stack.size(), 0u) << "a copy changes nothing";

  // A cut deletes a twice-listed feature once and passes over rows past the end.
  layer_named(s, "Parcelles").selection = {1, 1, 9};
  r = s.run("edit.cut", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["copied"], 2);
  const Layer& cut = layer_named(std::as_const(s), "Parcelles");
  ASSERT_EQ(cut.dataset.size(), 2u);
  EXPECT_EQ(cut.dataset.features()[0].id, 1u);
  EXPECT_EQ(cut.dataset.features()[1].id, 3u);
  EXPECT_TRUE(cut.selection.empty());
  EXPECT_EQ(s.clipboard->features()[0].attrs[0], Value("Δέλτα 東京"));
  EXPECT_EQ(s.layer_edit_counts[cut.id], 1u);

  ASSERT_TRUE(s.undo());
  EXPECT_EQ(layer_named(std::as_const(s), "Parcelles").dataset.features(), parcels().features());

  // With editing off the cut is refused before anything changes.
  s.active_map_mut().editing.settings.enabled = false;
  layer_named(s, "Parcelles").selection = {0};
  EXPECT_EQ(s.run("edit.cut", json::object()).error(), "Cut: editing is turned off (Edit \u203a Edit)");
  EXPECT_EQ(s.run("edit.paste", json::object()).error(), "Paste: editing is turned off (Edit \u203a Edit)");
  EXPECT_EQ(layer_named(std::as_const(s), "Parcelles").dataset.size(), 3u);
}

TEST(Clipboard, PasteChecksItsInputAndLosesNothing) {
  Session s(Project::create("Untitled"));
  cmd::layer::add_layer(s, stations());
  const std::vector<std::tuple<json, std::string>> bad = {
      {{{"text", "  \n "}}, "nothing has been copied"},
      {json::object(), "nothing has been copied"},
      {{{"text", R"({"type":"FeatureCollection","features":[]})"}}, "the pasted text has no features"},
      {{{"text", "Zürich, 8.54, 47.37"}}, "the pasted text isn't GeoJSON features: "},
      {{{"text", R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[8.5,47.3],[8.6,47.3],[8.6,47.4],[8.5,47.3]]]}})"}},
       "Polygon features can't go in a Point layer; use Paste Special to paste them as a new layer"},
      {{{"layer", "Rivers"}, {"text", R"({"type":"Point","coordinates":[8.5,47.3]})"}}, "no layer named 'Rivers'"},
  };
  const auto before = s.active_map().layers.front().dataset.features();
  for (const auto& [params, error] : bad) {
    auto r = s.run("edit.paste", params);
    ASSERT_FALSE(r) << params.dump();
    EXPECT_EQ(r.error().substr(0, error.size()), error) << params.dump();
  }
  EXPECT_EQ(s.run("edit.pasteSpecial", json::object()).error(), "nothing has been copied");
  EXPECT_EQ(s.active_map().layers.front().dataset.features(), before);
  EXPECT_EQ(s.active_map().layers.size(), 1u);
  EXPECT_TRUE(s.undo_stack.empty()) << "failed pastes leave no undo step";

  auto raster = data::raster::RasterData::from_cells("dem", 2, 2, {{400, 410, 420, 430}}, {8.5, 47.4, 0.05, -0.05},
                                                     data::Crs::wgs84(), std::nullopt,
                                                     data::raster::ColourModel::grey(), "Float32");
  ASSERT_TRUE(raster);
  const uint32_t dem = s.active_map_mut().add_raster_layer(
      "dem", map::RasterLayer::from_raster_data(std::move(*raster), "/tmp/dem.tif"));
  EXPECT_EQ(s.run("edit.paste", {{"layer", dem}, {"text", R"({"type":"Point","coordinates":[8.5,47.3]})"}}).error(),
            "Paste: this works on feature layers, not rasters");
}

TEST(Clipboard, PasteMatchesFieldsAndGeometryKinds) {
  Session s(Project::create("Untitled"));
  // The target: a point layer whose largest id is 40, fields named otherwise.
  data::Dataset target("Haltestellen", GeometryKind::Point,
                       {{"NAME", FieldType::Text, {}}, {"pop", FieldType::Integer, {}}, {"ratio", FieldType::Double, {}},
                        {"flag", FieldType::Text, {}}, {"extra", FieldType::Text, {}}});
  data::Feature f{40, data::Point{8.51, 47.39}, {"Hardbrücke", 1, 0.5, "x", "keep"}};
  target.set_features({f});
  const uint32_t target_id = cmd::layer::add_layer(s, target);

  // The source: a table whose rows carry mixed shapes.
  data::Dataset mixed("Mixed", GeometryKind::Table,
                      {{"name", FieldType::Text, {}}, {"Pop", FieldType::Double, {}}, {"RATIO", FieldType::Text, {}},
                       {"flag", FieldType::Boolean, {}}, {"dropped", FieldType::Text, {}}});
  mixed.push_feature(data::Point{8.52, 47.38}, {"Löwenplatz", 2.5, "12", true, "a"});
  mixed.push_feature(data::MultiPoint{{{8.53, 47.37}, {8.54, 47.36}}}, {"Bürkliplatz", 3.0, " 7.25 ", false, "b"});
  mixed.push_feature(data::MultiPolygon{{square(8.5, 47.3, 0.01)}}, {"See", 4.0, "1", true, "c"});
  mixed.push_feature(std::nullopt, {"ohne Ort", Value(), "zwölf", Value(), "d"});
  const uint32_t mixed_id = cmd::layer::add_layer(s, mixed);
  Layer& src = layer_named(s, "Mixed");
  src.selection = {0, 1, 2, 3};
  ASSERT_TRUE(s.run("edit.copy", json::object()));

  auto r = s.run("edit.paste", {{"layer", "haltestellen"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"pasted", 3}, {"layer", target_id}}));
  const Layer& t = layer_named(std::as_const(s), "Haltestellen");
  ASSERT_EQ(t.dataset.size(), 4u);
  const auto& rows = t.dataset.features();
  EXPECT_EQ(rows[1].id, 41u);
  EXPECT_EQ(rows[2].id, 42u);
  EXPECT_EQ(rows[3].id, 43u);
  // 2.5 is read for a whole-number field as numbers are everywhere (cut toward
  // zero); a boolean lands as its display text; "12" reads as 12.
  EXPECT_EQ(rows[1].attrs, (std::vector<Value>{"Löwenplatz", int64_t{2}, 12.0, "True", Value()}));
  EXPECT_EQ(rows[2].attrs, (std::vector<Value>{"Bürkliplatz", int64_t{3}, 7.25, "False", Value()}));
  EXPECT_EQ(rows[3].attrs, (std::vector<Value>{"ohne Ort", Value(), Value(), Value(), Value()}));
  EXPECT_FALSE(rows[3].geometry);
  EXPECT_EQ(t.selection, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_TRUE(layer_named(std::as_const(s), "Mixed").selection.empty()) << "only the pasted features stay selected";
  EXPECT_EQ(s.notices.back().text, "Pasted 3 features into Haltestellen");

  // A table layer takes any shape, the polygon too.
  auto into_table = s.run("edit.paste", {{"layer", mixed_id}});
  ASSERT_TRUE(into_table) << into_table.error();
  EXPECT_EQ((*into_table)["pasted"], 4);
  EXPECT_EQ(s.clipboard->size(), 4u) << "pasting keeps the clipboard";

  ASSERT_TRUE(s.undo());
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(layer_named(std::as_const(s), "Haltestellen").dataset.features(), std::vector<data::Feature>{f});
  EXPECT_EQ(layer_named(std::as_const(s), "Mixed").dataset.size(), 4u);
}

std::pair<double, double> swiss_to_lon_lat(double e, double n) {
  char cmd[160];
  std::snprintf(cmd, sizeof cmd, "echo '%.3f %.3f' | cs2cs -f '%%.10f' EPSG:2056 +to EPSG:4326 2>/dev/null", e, n);
  double lat = 0, lon = 0;
  const std::string out = engine::testing::shell_output(cmd);
  EXPECT_EQ(std::sscanf(out.c_str(), "%lf %lf", &lat, &lon), 2) << out;  // EPSG:4326 answers latitude first
  return {lon, lat};
}

TEST(Clipboard, PasteTextFromAnotherCoordinateSystem) {
  Session s(Project::create("Untitled"));
  data::Dataset swiss("Gebäude", GeometryKind::Polygon, {{"name", FieldType::Text, {}}});
  swiss.crs = data::Crs::parse("EPSG:2056").value();
  cmd::layer::add_layer(s, swiss);
  // A building with a courtyard in Swiss LV95 metres, as another program copies it.
  const std::string text = R"({"type":"FeatureCollection",
    "crs":{"type":"name","properties":{"name":"EPSG:2056"}},
    "features":[{"type":"Feature","properties":{"name":"Großmünster"},"geometry":{"type":"Polygon","coordinates":[
      [[2683500.0,1247100.0],[2683600.0,1247100.0],[2683600.0,1247200.0],[2683500.0,1247200.0],[2683500.0,1247100.0]],
      [[2683530.0,1247130.0],[2683530.0,1247170.0],[2683570.0,1247170.0],[2683570.0,1247130.0],[2683530.0,1247130.0]]]}}]})";
  auto r = s.run("edit.paste", {{"text", text}});
  ASSERT_TRUE(r) << r.error();
  const Layer& l = layer_named(std::as_const(s), "Gebäude");
  ASSERT_EQ(l.dataset.size(), 1u);
  const auto& mp = std::get<data::MultiPolygon>(*l.dataset.features()[0].geometry);
  ASSERT_EQ(mp.polygons.size(), 1u);
  ASSERT_EQ(mp.polygons[0].size(), 2u) << "the courtyard stays a hole";
  for (const auto& [ring, e, n] : {std::tuple{0, 2683600.0, 1247100.0}, std::tuple{1, 2683530.0, 1247170.0}}) {
    auto [lon, lat] = swiss_to_lon_lat(e, n);
    const auto& pts = mp.polygons[0][ring];
    bool found = false;
    for (const auto& p : pts)
      if (std::abs(p.x - lon) < 1e-8 && std::abs(p.y - lat) < 1e-8) found = true;
    EXPECT_TRUE(found) << ring << ": " << lon << " " << lat;
  }
  EXPECT_EQ(l.dataset.features()[0].attrs[0], Value("Großmünster"));
  EXPECT_EQ(l.dataset.crs, data::Crs::parse("EPSG:2056").value()) << "the layer keeps its own system";
}

TEST(Clipboard, PasteSpecialNamesTheNewLayer) {
  Session s(Project::create("Untitled"));
  cmd::layer::add_layer(s, parcels());
  layer_named(s, "Parcelles").selection = {0, 2};
  ASSERT_TRUE(s.run("edit.copy", json::object()));
  auto r = s.run("edit.pasteSpecial", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["pasted"], 2);
  EXPECT_EQ(s.active_map().layers.front().name, "Parcelles (pasted)");
  EXPECT_EQ(s.active_layer, (*r)["layer"].get<uint32_t>());
  ASSERT_TRUE(s.run("edit.pasteSpecial", json::object()));
  EXPECT_NE(s.active_map().layers.front().name, "Parcelles (pasted)") << "the name is made unique";
  EXPECT_EQ(s.active_map().layers.front().name.rfind("Parcelles (pasted)", 0), 0u);

  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "Zü";  // 300 characters, 450 bytes
  ASSERT_TRUE(s.run("edit.pasteSpecial", {{"name", "  " + long_name + " "}}));
  EXPECT_EQ(s.active_map().layers.front().name, long_name.substr(0, 300)) << "200 characters";

  ASSERT_TRUE(s.run("edit.pasteSpecial", {{"text", R"({"type":"Point","coordinates":[8.54,47.37]})"}}));
  EXPECT_EQ(s.active_map().layers.front().name, "Pasted (pasted)");
  EXPECT_FALSE(s.active_map().layers.front().dataset.source);
  ASSERT_TRUE(s.undo());
  EXPECT_NE(s.active_map().layers.front().name, "Pasted (pasted)");
}

TEST(Clipboard, TheLayersDataDesignAppliesToPastedFeatures) {
  Session s(Project::create("Untitled"));
  data::Dataset wells("Brunnen", GeometryKind::Point,
                      {{"name", FieldType::Text, {}}, {"type", FieldType::Integer, {}}, {"depth", FieldType::Double, {}},
                       {"owner", FieldType::Text, {}}, {"label", FieldType::Text, {}}});
  const uint32_t id = cmd::layer::add_layer(s, wells);
  auto raster = data::raster::RasterData::from_cells("dem", 2, 2, {{400, 410, 420, 430}}, {8.5, 47.4, 0.05, -0.05},
                                                     data::Crs::wgs84(), std::nullopt,
                                                     data::raster::ColourModel::grey(), "Float32");
  ASSERT_TRUE(raster);
  s.active_map_mut().add_raster_layer("DEM", map::RasterLayer::from_raster_data(std::move(*raster), "/tmp/dem.tif"));
  s.active_layer = id;
  Map& m = s.active_map_mut();
  m.editing.settings.elevation = {map::ElevationMode::Kind::Surface, 0, "dem"};
  Layer& l = *m.layer_by_id(id);
  l.design.subtypes = map::Subtypes{"type", {{1, "Quelle", {{"owner", Value("Gemeinde")}}}, {2, "Pumpe", {{"OWNER", Value(7)}}}}};
  l.design.domains.push_back({"depth", map::RangeDomain{0, 200}});
  l.design.rules.push_back({"label", map::RuleKind::Calculation, "label", "name || ' ' || owner"});
  l.design.rules.push_back({"named", map::RuleKind::Constraint, "", "name <> ''"});
  l.design.archive.emplace();

  auto paste = [&](const std::string& props, double lon, double lat) {
    return s.run("edit.paste", {{"text", R"({"type":"Feature","properties":)" + props +
                                             R"(,"geometry":{"type":"Point","coordinates":[)" + std::to_string(lon) +
                                             "," + std::to_string(lat) + "]}}"}});
  };
  auto r = paste(R"({"name":"Lindenhof","type":" 2 ","depth":35})", 8.56, 47.37);
  ASSERT_TRUE(r) << r.error();
  const Layer& after = *s.active_map().layer_by_id(id);
  ASSERT_EQ(after.dataset.fields.size(), 6u) << "a z field for the heights";
  EXPECT_EQ(after.dataset.fields[5].name, "z");
  // Subtype 2 fills the empty owner; the height is the DEM cell under the point
  // (column 1, row 0: 410); the calculation sees the filled owner.
  EXPECT_EQ(after.dataset.features()[0].attrs,
            (std::vector<Value>{"Lindenhof", int64_t{2}, 35.0, "7", "Lindenhof 7", 410.0}));
  ASSERT_TRUE(after.design.archive);
  ASSERT_EQ(after.design.archive->size(), 1u);
  EXPECT_FALSE((*after.design.archive)[0].before);
  EXPECT_EQ((*after.design.archive)[0].after, after.dataset.features()[0]);

  const size_t steps = s.undo_stack.size();
  const std::vector<std::tuple<std::string, std::string>> refused = {
      {R"({"name":"Tief","depth":500})", "500 isn't allowed in depth (its domain)"},
      {R"({"name":"","depth":5})", "the edit breaks the rule named (name <> '')"},
      {R"({"depth":5})", "the edit breaks the rule named (name <> '')"},
  };
  for (const auto& [props, error] : refused) {
    auto bad = paste(props, 8.51, 47.31);
    ASSERT_FALSE(bad) << props;
    EXPECT_EQ(bad.error(), error);
    const Layer& kept = *s.active_map().layer_by_id(id);
    EXPECT_EQ(kept.dataset.size(), 1u) << "the refused paste is taken back";
    EXPECT_EQ(kept.design.archive->size(), 1u);
    EXPECT_EQ(kept.selection, std::vector<uint64_t>{0});
  }
  EXPECT_EQ(s.undo_stack.size(), steps);

  // A cut archives the removed feature as it was.
  s.active_map_mut().layer_by_id(id)->selection = {0};
  ASSERT_TRUE(s.run("edit.cut", json::object()));
  const Layer& emptied = *s.active_map().layer_by_id(id);
  EXPECT_EQ(emptied.dataset.size(), 0u);
  ASSERT_EQ(emptied.design.archive->size(), 2u);
  EXPECT_EQ((*emptied.design.archive)[1].id, 1u);
  EXPECT_FALSE((*emptied.design.archive)[1].after);
  EXPECT_EQ(s.layer_edit_counts[id], 2u);
}

}  // namespace
