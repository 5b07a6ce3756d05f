// The place a PMTiles archive brings: a city archive added as a tile layer
// moves the map to its area, a world-wide one leaves the view alone, and a
// map moved before the data arrives keeps where the user put it.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/cmd/web/recorded_view.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"
#include "tiles/vector/export.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
namespace data = tolvane::data;

std::string archive_of(const tolvane::engine::testing::TempDir& dir, const std::string& name,
                       std::vector<std::pair<double, double>> points) {
  data::Dataset ds(name, data::GeometryKind::Point, {});
  for (auto [x, y] : points) ds.push_feature(data::Geometry{data::Point{x, y}}, {});
  auto r = tolvane::tiles::vector_export::export_mvt(ds, {}, 0, 6, name);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  const std::string path = (dir.path / (name + ".pmtiles")).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(r->bytes.data()),
                                              std::streamsize(r->bytes.size()));
  return path;
}

TEST(RecordedTileView, ArchiveAreaPlacesTheMapOnce) {
  tolvane::engine::testing::TempDir dir("tolvane-recorded-view-");
  // København: 12.45..12.65°E, 55.6..55.75°N.
  const std::string city = archive_of(dir, "kobenhavn", {{12.45, 55.6}, {12.65, 55.75}});
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("map.zoomWorld", json::object()));
  auto added = s.run("map.addTiles", {{"url", city}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_FALSE(s.recorded_view) << "applied at once: the local header is read";
  auto centre = s.active_map().map_to_lon_lat(s.active_map().camera.center[0], s.active_map().camera.center[1]);
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->first, 12.55, 0.02);
  EXPECT_NEAR(centre->second, 55.675, 0.02);

  // A world-wide archive leaves the view where it is.
  const auto before = s.active_map().camera;
  const std::string world = archive_of(dir, "welt", {{-179.5, -84}, {179.5, 84}});
  ASSERT_TRUE(s.run("map.addTiles", {{"url", world}}));
  EXPECT_EQ(s.active_map().camera.center, before.center);
  EXPECT_EQ(s.active_map().camera.res, before.res);
  EXPECT_FALSE(s.recorded_view);

  // A view recorded for a layer that is gone is forgotten; so is one whose map has moved.
  cmd::map_tiles::record_view(s, "/nowhere.pmtiles");
  EXPECT_FALSE(cmd::map_tiles::settle_recorded_view(s, std::chrono::seconds(0)));
  EXPECT_FALSE(s.recorded_view);
  cmd::map_tiles::record_view(s, city);
  s.active_map_mut().camera.res *= 2;
  EXPECT_FALSE(cmd::map_tiles::settle_recorded_view(s, std::chrono::seconds(0)));
  EXPECT_FALSE(s.recorded_view);
  EXPECT_EQ(s.active_map().camera.res, before.res * 2);
}

}  // namespace
