// Files the import reads from memory, several layers at a time: "name" for the
// first layer added, the "layer" filter and its error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "data/formats/zip/write.hpp"
#include "engine/session.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kTopology =
    R"({"type":"Topology","arcs":[],"objects":{)"
    R"("roads":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]}]},)"
    R"("city rivers":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[3,4]},)"
    R"({"type":"Point","coordinates":[5,6]}]}}})";

struct AddBytes : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("tolvane-add-bytes-" + std::to_string(::getpid()));
  std::string path;
  void SetUp() override {
    fs::create_directories(dir);
    path = (dir / "net.topojson").string();
    std::ofstream(path, std::ios::binary) << kTopology;
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(AddBytes, NameGoesToTheFirstLayerOnly) {
  Session s(Project::create("Untitled"));
  auto r = s.run("layer.addData", {{"path", path}, {"name", "First"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["features"], 3);
  EXPECT_EQ((*r)["layers"].size(), 2u);
  EXPECT_EQ((*r)["layer"], (*r)["layers"][0]);
  const auto& layers = s.active_map().layers;  // the last added is on top
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[1].name, "First");
  EXPECT_NE(layers[0].name, "First");
}

TEST_F(AddBytes, LayerFilterMatchesTheWholeNameOrItsLastWord) {
  Session s(Project::create("Untitled"));
  auto r = s.run("layer.addData", {{"path", path}, {"layer", " RIVERS "}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["features"], 2);
  ASSERT_EQ(s.active_map().layers.size(), 1u);

  auto none = s.run("layer.addData", {{"path", path}, {"layer", "river"}});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().ends_with(": no layer 'river' (layers: net city rivers, net roads)")) << none.error();
  EXPECT_EQ(s.active_map().layers.size(), 1u);
}

TEST_F(AddBytes, CityModelOptionsSendAJsonCityModelToItsOwnReader) {
  const std::string city = (dir / "model.json").string();
  std::ofstream(city, std::ios::binary) << R"({"type":"CityJSON","version":"2.0","CityObjects":{},"vertices":[]})";
  Session s(Project::create("Untitled"));
  auto r = s.run("layer.addData", {{"path", city}, {"crs", "EPSG:28992"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with("model.json: CityJSON without its \"transform\", which every CityJSON file must have"))
      << r.error();
}

TEST_F(AddBytes, LayerFilterKeepsTheNotesOfALeftOutFirstLayer) {
  // A city model's reader puts its notes about the whole file on its first
  // layer; when "layer" leaves that layer out they go to the kept one.
  std::ifstream in(TOLVANE_FIXTURES "/../../fuzz/corpus/cityjson/block.city.json", std::ios::binary);
  std::string model((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(model.empty());
  const std::string city = (dir / "block.city.json").string();
  std::ofstream(city, std::ios::binary) << model;
  auto said = [](const Session& s) {
    std::string out;
    for (const auto& n : s.notices) out += n.text + "\n";
    return out;
  };
  Session all(Project::create("Untitled"));
  ASSERT_TRUE(all.run("layer.addData", {{"path", city}}));
  const auto& layers = all.active_map().layers;  // the last read is on top
  ASSERT_GE(layers.size(), 2u);
  std::string kept = layers[0].name;
  Session one(Project::create("Untitled"));
  auto r = one.run("layer.addData", {{"path", city}, {"layer", kept}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(one.active_map().layers.size(), 1u);
  for (const char* note : {"the file's appearance isn't read: 1 materials and 0 textures are left out",
                           "1 TINRelief objects aren't drawn and are left out",
                           "the addresses of 1 city objects are left out"})
    EXPECT_NE(said(one).find(note), std::string::npos) << note;
}

}  // namespace
