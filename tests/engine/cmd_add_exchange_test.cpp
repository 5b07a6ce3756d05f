// layer.addData with the exchange formats: OpenStreetMap extracts, GPX,
// feeds, LandXML and LAS/LAZ clouds become layers; damaged files add nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tolvane::engine;

std::string seed(const std::string& name) {
  std::filesystem::path path(TOLVANE_FIXTURES);
  path /= "../../fuzz/corpus";
  path /= name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AddExchangeFormats, EachAddsItsLayers) {
  tolvane::engine::testing::TempDir dir("tolvane-exchange-");
  struct Case {
    std::string file, bytes;
    size_t layers;
  };
  const Case cases[] = {
      {"berlin.osm.pbf", seed("osm_pbf/berlin.osm.pbf"), 3},
      {"brocken.gpx", seed("gpx/brocken.gpx"), 4},
      {"feed.rss", seed("georss/feed.rss"), 3},
      {"site.landxml", seed("landxml/site.landxml"), 4},
      {"wolke.las", seed("las/utm_keys.las"), 1},
      {"streifen.laz", seed("las/strip3.laz"), 1},
  };
  Session s(Project::create("Untitled"));
  size_t total = 0;
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.file;
    auto r = s.run("layer.addData", {{"path", dir.file(c.file, c.bytes)}});
    ASSERT_TRUE(r) << c.file << ": " << r.error();
    total += c.layers;
    EXPECT_EQ(s.active_map().layers.size(), total) << c.file;
  }
  for (auto [file, bytes] : std::initializer_list<std::pair<std::string, std::string>>{
           {"bad.osm.pbf", seed("osm_pbf/berlin.osm.pbf").substr(0, 100)},
           {"bad.gpx", "<gpx><wpt"},
           {"bad.las", "LASF"},
           {"bad.laz", seed("las/strip3.laz").substr(0, 340)}}) {
    auto r = s.run("layer.addData", {{"path", dir.file(file, bytes)}});
    EXPECT_FALSE(r) << file;
  }
  EXPECT_EQ(s.active_map().layers.size(), total);
}

}  // namespace
