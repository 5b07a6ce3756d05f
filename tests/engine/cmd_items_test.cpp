// Item files: reading a document by data, text or path (ZIP documents
// included), and writing a map, a layer and a template as their records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/cmd/items/document.hpp"
#include "engine/cmd/items/save.hpp"
#include "engine/session.hpp"
#include "data/geometry/helpers.hpp"
#include "map/records/records.hpp"
#include "temp_dir.hpp"

namespace cmd_items_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;
using tolvane::engine::testing::TempDir;
namespace items = tolvane::engine::cmd::items;

std::string fmt_point(double x, double y) {
  std::ostringstream o;
  o.precision(10);
  o << "[" << x << "," << y << "]";
  return o.str();
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// base64(1) of the system, so the decoder is checked against another encoder.
std::string base64_of(const TempDir& dir, const std::string& bytes) {
  const std::string in = dir.file("b64-in", bytes);
  const std::string cmd = "base64 -w0 '" + in + "' > '" + (dir.path / "b64-out").string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return read_file(dir.path / "b64-out");
}

const char* kParks = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Tiergarten","area_ha":210},
 "geometry":{"type":"Polygon","coordinates":[[[13.33,52.51],[13.37,52.51],[13.37,52.52],[13.33,52.52],[13.33,52.51]]]}},
{"type":"Feature","properties":{"name":"Volkspark Friedrichshain","area_ha":52},
 "geometry":{"type":"Polygon","coordinates":[[[13.42,52.52],[13.44,52.52],[13.44,52.53],[13.42,52.53],[13.42,52.52]]]}}]})";

TEST(ItemDocument, ReadsDataTextAndPath) {
  TempDir dir("tolvane-items-doc-");
  const std::string text = R"({"name":"Größe"})";
  const std::string encoded = base64_of(dir, text);
  ASSERT_FALSE(encoded.empty());
  const std::string file = dir.file("doc.tolvmap", text);
  const std::string binary = dir.file("bin.tolvmap", std::string("\xff\xfe\x00x", 4));

  struct Case {
    json params;
    std::string result;  // text, or the error
    bool ok;
  };
  const std::vector<Case> cases = {
      {{{"text", text}, {"path", "/no/such/file"}}, text, true},
      {{{"data", "  " + encoded + "\t"}}, text, true},
      {{{"data", encoded.substr(0, 8) + "\n" + encoded.substr(8)}}, "data must be base64", false},
      {{{"data", "abc"}}, "data must be base64", false},
      {{{"data", base64_of(dir, "\xff\xfe")}}, "not a Tarnwick file", false},
      {{{"path", file}}, text, true},
      {{{"path", binary}}, binary + " isn't a Tarnwick file", false},
      {{{"path", "/no/such/file"}}, "/no/such/file: No such file or directory", false},
      {{{"path", 5}}, "path or text is required", false},
      {json::array(), "path or text is required", false},
      // Exactly "PK" goes to the ZIP reader.
      {{{"data", base64_of(dir, "PK")}}, "not a zip archive (or a damaged one)", false},
  };
  for (const auto& c : cases) {
    auto r = items::read_document(c.params);
    if (c.ok) {
      ASSERT_TRUE(r) << c.params.dump() << " " << r.error();
      EXPECT_EQ(*r, c.result);
    } else {
      ASSERT_FALSE(r) << c.params.dump();
      EXPECT_EQ(r.error(), c.result);
    }
  }
}

TEST(ItemDocument, ZipDocumentsGiveTheirProjectOrMapFile) {
  TempDir dir("tolvane-items-zip-");
  const fs::path inner = dir.path / "in";
  fs::create_directories(inner);
  std::ofstream(inner / "a.TOLV") << R"({"first":1})";
  std::ofstream(inner / "b.tolvmap") << R"({"second":2})";
  std::ofstream(inner / "c.TOLVMAP") << "{}";
  auto zip = [&](const std::string& name, const std::string& members) {
    const std::string cmd = "cd '" + inner.string() + "' && zip -q -X '" + (dir.path / name).string() + "' " + members;
    return std::system(cmd.c_str()) == 0;
  };
  if (!zip("both.zip", "a.TOLV b.tolvmap") || !zip("upper.zip", "c.TOLVMAP")) GTEST_SKIP() << "zip is not installed";
  auto both = items::read_document({{"path", (dir.path / "both.zip").string()}});
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(*both, R"({"first":1})");
  auto data = items::read_document({{"data", base64_of(dir, read_file(dir.path / "both.zip"))}});
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(*data, R"({"first":1})");
  auto upper = items::read_document({{"path", (dir.path / "upper.zip").string()}});
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error(), "the package holds no project or map");
}

TEST(ItemFiles, MapLayerAndTemplateAreTheirRecords) {
  TempDir dir("tolvane-items-save-");
  Session s(Project::create("Berlin"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", dir.file("parks.geojson", kParks)}}));
  s.project.maps[0].name = "Roads";
  tolvane::map::TileLayer t;
  t.name = "Streets";
  t.url = "https://ana:s3cret@tiles.example.com/{z}/{x}/{y}.png";
  t.id = "streets";
  s.project.maps[0].tiles.push_back(t);

  // A map file: the Map record, found by name ignoring case, without the password.
  const std::string map_path = (dir.path / "roads.tolvmap").string();
  auto m = s.run("map.save", {{"path", map_path}, {"map", "ROADS"}});
  ASSERT_TRUE(m) << m.error();
  const std::string map_bytes = read_file(map_path);
  EXPECT_EQ((*m)["bytes"], map_bytes.size());
  EXPECT_EQ(map_bytes.find("s3cret"), std::string::npos);
  EXPECT_EQ(s.project.maps[0].tiles[0].url, t.url);  // the project keeps its own
  auto back = tolvane::map::records::map_from_text(map_bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->layers.size(), 1u);
  EXPECT_EQ(back->layers[0].dataset.size(), 2u);
  EXPECT_EQ(back->tiles.at(0).url, "https://tiles.example.com/{z}/{x}/{y}.png");
  auto none = s.run("map.save", {{"path", map_path}, {"map", "Rivers"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no map 'Rivers'");

  // A layer file.
  const std::string layer_path = (dir.path / "parks.tolvlyr").string();
  ASSERT_TRUE(s.run("layer.save", {{"path", layer_path}}));
  auto layer = tolvane::map::records::layer_from_text(read_file(layer_path));
  ASSERT_TRUE(layer) << layer.error();
  EXPECT_EQ(layer->name, "parks");
  EXPECT_EQ(layer->dataset.size(), 2u);
  auto missing = s.run("layer.save", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "path is required");

  // A template: the project without its data, fields and styling kept.
  const std::string template_path = (dir.path / "berlin.tolvtemplate").string();
  std::string long_name(250, 'x');
  ASSERT_TRUE(s.run("project.saveTemplate", {{"path", template_path}, {"name", long_name}}));
  auto tpl = Project::from_json(read_file(template_path), false, std::nullopt);
  ASSERT_TRUE(tpl) << tpl.error();
  EXPECT_EQ(tpl->name, std::string(200, 'x'));
  ASSERT_EQ(tpl->maps.at(0).layers.size(), 1u);
  EXPECT_EQ(tpl->maps[0].layers[0].dataset.size(), 0u);
  EXPECT_EQ(tpl->maps[0].layers[0].dataset.fields.size(), 2u);
  EXPECT_EQ(s.project.maps[0].layers[0].dataset.size(), 2u);  // the project keeps its data
  ASSERT_TRUE(s.run("project.newTemplate", {{"path", template_path}, {"name", "   "}}));
  EXPECT_EQ(Project::from_json(read_file(template_path), false, std::nullopt)->name, "Berlin");

  auto ramps = s.run("ramp.save", {{"path", (dir.path / "r.tolvramp").string()}});
  ASSERT_FALSE(ramps);
  EXPECT_EQ(ramps.error(), "the project has no custom colour ramps; add some with Add Color Ramp File");
  EXPECT_FALSE(fs::exists(dir.path / "r.tolvramp"));

  // A folder that is not there: the system's words after the path.
  auto bad = s.run("map.save", {{"path", "/nonexistent-33/m.tolvmap"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("/nonexistent-33/m.tolvmap: ")) << bad.error();
}

TEST(ItemFiles, FileStems) {
  EXPECT_EQ(items::file_stem("/"), "_");
  EXPECT_EQ(items::file_stem("  "), "project");
  EXPECT_EQ(items::file_stem(""), "project");
  EXPECT_EQ(items::file_stem(" Größe Karte: 2024!"), " Größe Karte_ 2024_");
  EXPECT_EQ(items::file_stem("北京-map_1"), "北京-map_1");
}

TEST(ItemPackages, ProjectAndMapPackagesOpenAgain) {
  TempDir dir("tolvane-items-pkg-");
  Session s(Project::create("Berlin Parks"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", dir.file("parks.geojson", kParks)}}));
  // A river with many vertices along a gentle curve, hidden, to test the mobile package.
  std::string coords;
  for (int i = 0; i <= 200; ++i)
    coords += (i ? "," : "") + fmt_point(13.0 + i * 0.002, 52.5 + 0.0001 * (i % 2));
  ASSERT_TRUE(s.run("layer.addData",
                    {{"path", dir.file("spree.geojson",
                                       R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"Spree"},)"
                                       R"("geometry":{"type":"LineString","coordinates":[)" + coords + "]}}]}")}}));

  const std::string pkg = (dir.path / "berlin.tolvpkg").string();
  auto r = s.run("project.package", {{"path", pkg}});
  ASSERT_TRUE(r) << r.error();
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    const std::string list = (dir.path / "list.txt").string();
    ASSERT_EQ(std::system(("unzip -Z1 '" + pkg + "' > '" + list + "'").c_str()), 0);
    EXPECT_EQ(read_file(list), "Berlin Parks.tolv\nREADME.txt\n");
    ASSERT_EQ(std::system(("unzip -p '" + pkg + "' README.txt > '" + list + "'").c_str()), 0);
    EXPECT_EQ(read_file(list),
              "Berlin Parks — a Tarnwick project package.\n"
              "Open it with Tarnwick (Project › Open), or unzip it for Berlin Parks.tolv.\n");
  }
  Session t(Project::create("x"));
  auto opened = t.run("project.open", {{"path", pkg}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(t.project.name, "Berlin Parks");
  EXPECT_EQ(t.project.maps.at(0).layers.size(), 2u);

  // The mobile map package leaves the hidden river out; the plain one keeps it.
  ASSERT_TRUE(s.run("layer.visibility", {{"layer", "spree"}, {"visible", false}}));
  const std::string mpk = (dir.path / "berlin.tolvmpk").string();
  ASSERT_TRUE(s.run("map.package", {{"path", mpk}}));
  auto plain = items::read_document({{"path", mpk}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(tolvane::map::records::map_from_text(*plain)->layers.size(), 2u);
  ASSERT_TRUE(s.run("map.package", {{"path", mpk}, {"mobile", true}}));
  auto mobile = items::read_document({{"path", mpk}});
  ASSERT_TRUE(mobile) << mobile.error();
  auto m = tolvane::map::records::map_from_text(*mobile);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->layers.size(), 1u);
  EXPECT_EQ(m->layers[0].name, "parks");
  EXPECT_EQ(s.project.maps[0].layers.size(), 2u);  // the project is untouched

  // Visible again: the mobile package thins the river (its wiggle of 0.0001° is well
  // inside the default 0.001° tolerance), the project keeps all 201 vertices.
  ASSERT_TRUE(s.run("layer.visibility", {{"layer", "spree"}, {"visible", true}}));
  ASSERT_TRUE(s.run("map.package", {{"path", mpk}, {"mobile", "yes"}}));
  auto thinned = tolvane::map::records::map_from_text(*items::read_document({{"path", mpk}}));
  ASSERT_TRUE(thinned);
  const tolvane::map::Layer* river = nullptr;
  for (const auto& l : thinned->layers)
    if (l.name == "spree") river = &l;
  ASSERT_TRUE(river);
  EXPECT_LT(tolvane::data::geometry::vertex_count(*river->dataset.features().at(0).geometry), 10u);
  for (const auto& l : s.project.maps[0].layers)
    if (l.name == "spree") {
      EXPECT_EQ(tolvane::data::geometry::vertex_count(*l.dataset.features().at(0).geometry), 201u);
    }
}

TEST(ItemPackages, ResultsPackageHoldsHistoryAndOutputLayers) {
  TempDir dir("tolvane-items-gpk-");
  Session s(Project::create("Berlin"));
  const std::string gpk = (dir.path / "results.tolvgpk").string();
  auto empty = s.run("gp.package", {{"path", gpk}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "no geoprocessing has been run yet");

  ASSERT_TRUE(s.run("layer.addData", {{"path", dir.file("parks.geojson", kParks)}}));
  ASSERT_TRUE(s.run("layer.addData", {{"path", dir.file("Parks.geojson", kParks)}}));
  s.project.maps[0].layers[0].name = "Parks";  // the program would name it apart
  s.project.gp_history.push_back({"buffer", true, R"({"tool":"buffer","ok":true,"outputs":["parks","Parks","gone"]})"});
  s.project.gp_history.push_back({"clip", false, R"({"tool":"clip","ok":false,"outputs":["Parks"]})"});
  auto r = s.run("gp.package", {{"path", gpk}});
  ASSERT_TRUE(r) << r.error();
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
  const std::string list = (dir.path / "list.txt").string();
  ASSERT_EQ(std::system(("unzip -Z1 '" + gpk + "' > '" + list + "'").c_str()), 0);
  // Entry names differing only by case get a number.
  EXPECT_EQ(read_file(list), "history.json\nresults/parks.geojson\nresults/Parks_2.geojson\n");
  ASSERT_EQ(std::system(("unzip -p '" + gpk + "' results/parks.geojson > '" + list + "'").c_str()), 0);
  auto fc = json::parse(read_file(list));
  EXPECT_EQ(fc["type"], "FeatureCollection");
  EXPECT_EQ(fc["features"].size(), 2u);
  ASSERT_EQ(std::system(("unzip -p '" + gpk + "' history.json > '" + list + "'").c_str()), 0);
  EXPECT_EQ(json::parse(read_file(list)).size(), 2u);
}

}  // namespace cmd_items_test
