#include <gtest/gtest.h>

#include "engine/project.hpp"
#include "test_registry.hpp"

using namespace testreg;
namespace project = tolvane::engine::project;

TEST(NewProject, Defaults) {
  Project p = Project::create("Untitled");
  EXPECT_EQ(p.format, 1u);
  ASSERT_EQ(p.maps.size(), 1u);
  const Map& m = p.maps[0];
  EXPECT_EQ(m.name, "Map");
  EXPECT_EQ(m.basemap, tolvane::map::Basemap::Paper);
  EXPECT_EQ(m.camera.center[1], 2000000.0);
  EXPECT_EQ(m.camera.res, 30000.0);
  EXPECT_EQ(m.next_layer_id, 1u);
  EXPECT_EQ(p.active_map, 0u);
  EXPECT_EQ(p.next_table_id, 1u);
  EXPECT_FALSE(p.thumbnail);
  EXPECT_TRUE(p.tables.empty() && p.layouts.empty() && p.gp_history.empty());
}

TEST(NewProject, ResolveStoredPaths) {
  std::string table_plain = "data/parcels.csv";
  std::string table_dot = "./parcels.csv";
  std::string archive_up = "..\\tiles\\world.pmtiles";
  std::string absolute = "/srv/x.pmtiles";
  std::string web = "https://h/x.pmtiles";
  project::resolve_path("/home/ann/maps", {{&archive_up, false},
                                           {&absolute, false},
                                           {&web, false},
                                           {&table_plain, true},
                                           {&table_dot, true}});
  EXPECT_EQ(archive_up, "/home/ann/tiles/world.pmtiles");
  EXPECT_EQ(absolute, "/srv/x.pmtiles");
  EXPECT_EQ(web, "https://h/x.pmtiles");
  EXPECT_EQ(table_plain, "data/parcels.csv");
  EXPECT_EQ(table_dot, "/home/ann/maps/parcels.csv");
}

TEST(Targets, ResolveRamp) {
  auto s = session();
  EXPECT_TRUE(s.resolve_ramp("Lagoon"));
  auto missing = s.resolve_ramp("Sunset");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "unknown colour scheme 'Sunset'");
  tolvane::map::CustomRamp mine;
  mine.name = "Sunset";
  s.project.ramps.push_back(mine);
  auto found = s.resolve_ramp(" sunset ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name(), "Sunset");
}
