// Emptying the Shapefile index cache: indexes of open layers stay, the result
// and the sizes in its notices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "../data/shapefile_bytes.hpp"
#include "engine/cmd/workspace/specs.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::engine;
using tolvane::engine::testing::TempDir;

TEST(CacheIndexes, SizesInTheNotices) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  for (const Case& c : {Case{512, "0.5 KB"}, Case{3 * 1'048'576, "3.0 MB"}, Case{1'048'576, "1.0 MB"},
                        Case{1'048'575, "1024.0 KB"}, Case{0, "0.0 KB"}})
    EXPECT_EQ(cmd::workspace::size_text(c.bytes), c.text) << c.bytes;
}

TEST(CacheIndexes, IndexesOfOpenLayersAreKept) {
  TempDir dir("tolvane-cache-indexes-");
  ::setenv("TOLVANE_SHP_CACHE", (dir.path / "cache").c_str(), 1);
  auto set = tolvane::test::shp_set(1, {tolvane::test::point_content(1, 8.54, 47.37),
                                        tolvane::test::point_content(1, 6.14, 46.2)});
  dir.file("stations.shp", set.shp);
  dir.file("stations.shx", set.shx);
  dir.file("stations.dbf", tolvane::test::dbf_table({{"NAME", 'C', 20}}, {{"Zurich HB"}, {"Geneve"}}, 0x57));
  {
    Session s(Project::create("Untitled"));
    auto added = s.run("layer.addData", {{"path", (dir.path / "stations.shp").string()}, {"stream", true}});
    ASSERT_TRUE(added) << added.error();
    auto r = s.run("cache.emptyIndexes", nlohmann::json::object());
    ASSERT_TRUE(r) << r.error();
    for (const char* key : {"failed", "freedBytes", "inUse", "inUseBytes", "keptBytes", "removed"})
      EXPECT_TRUE(r->contains(key)) << key;
    EXPECT_GE((*r)["inUse"].get<uint64_t>(), 1u);
    bool noticed = false;
    for (const auto& n : s.notices) noticed |= n.text.starts_with("Shapefile index cache: ");
    EXPECT_TRUE(noticed);
  }
  ::unsetenv("TOLVANE_SHP_CACHE");
}

}  // namespace
