// Pointing a layer read in place at a replacement file: the new record is
// given back only when it reads; databases and in-project data are refused.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "map/source/layer_source.hpp"
#include "temp_dir.hpp"

namespace source_repair_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;
namespace layer_source = tolvane::map::layer_source;
using tolvane::engine::testing::TempDir;

const char* kRoads = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Via Appia"},"geometry":{"type":"LineString","coordinates":[[12.5,41.88],[12.53,41.85],[14.78,41.13]]}},
{"type":"Feature","properties":{"name":"Via Aurelia"},"geometry":{"type":"LineString","coordinates":[[12.45,41.9],[11.8,42.1],[10.3,43.55]]}}]})";
const char* kRivers = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Tevere"},"geometry":{"type":"LineString","coordinates":[[12.24,41.74],[12.47,41.89],[12.6,42.4]]}}]})";

TEST(SourceRepair, GeoPackagesDatabasesAndUnreadableFiles) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogr2ogr is not installed";
  TempDir dir("tolvane-repair-");
  const std::string roads = dir.file("roads.geojson", kRoads);
  const std::string rivers = dir.file("rivers.geojson", kRivers);
  const std::string old_db = (dir.path / "old.gpkg").string();
  const std::string new_db = (dir.path / "moved.gpkg").string();
  const std::string log = (dir.path / "log").string();
  for (const auto& db : {old_db, new_db}) {
    ASSERT_EQ(std::system(("ogr2ogr -f GPKG '" + db + "' '" + roads + "' -nln roads > '" + log + "' 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("ogr2ogr -f GPKG -update '" + db + "' '" + rivers + "' -nln rivers > '" + log + "' 2>&1").c_str()), 0);
  }
  fs::copy_file(new_db, dir.path / "CAPS.GPKG");

  Session s(Project::create("Untitled"));  // installs the file openers
  tolvane::map::SourceLayer current;
  current.path = old_db;
  current.table = "roads";
  ASSERT_TRUE(layer_source::read_layer(current));

  // No table named: the layer goes on reading roads from the new file.
  auto fixed = layer_source::repair(current, new_db, std::nullopt);
  ASSERT_TRUE(fixed) << fixed.error();
  EXPECT_EQ(fixed->path, new_db);
  EXPECT_EQ(fixed->table, "roads");
  ASSERT_TRUE(fixed->source);
  EXPECT_EQ(fixed->source->header().total, 2u);
  EXPECT_EQ(current.path, old_db);  // the current record is left alone

  auto rivers_fixed = layer_source::repair(current, new_db, std::string("rivers"));
  ASSERT_TRUE(rivers_fixed) << rivers_fixed.error();
  EXPECT_EQ(rivers_fixed->source->header().total, 1u);

  const std::string caps = (dir.path / "CAPS.GPKG").string();
  struct Case {
    std::string path;
    std::optional<std::string> table;
    std::string error;  // a prefix when it ends with ": "
  };
  const std::vector<Case> cases = {
      {caps, "lakes", caps + " has no table 'lakes' (it has rivers, roads): choose one (\"table\")"},
      {new_db, "lakes", new_db + " has no table 'lakes' (it has rivers, roads): choose one (\"table\")"},
      {(dir.path / "gone.gpkg").string(), std::nullopt, (dir.path / "gone.gpkg").string() + ": "},
      {roads + ".missing", std::nullopt, roads + ".missing: "},
  };
  for (const auto& c : cases) {
    auto r = layer_source::repair(current, c.path, c.table);
    ASSERT_FALSE(r) << c.path;
    if (c.error.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
  }

  // A layer whose table reads roads is asked again when the new file has
  // several tables and none of that name.
  tolvane::map::SourceLayer other = current;
  other.table = "streets";
  auto several = layer_source::repair(other, new_db, std::nullopt);
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error(), new_db + " holds several tables (rivers, roads): choose one (\"table\")");

  tolvane::map::SourceLayer database;
  database.postgis = tolvane::map::TableOrigin{"postgres://gis@db.example.org/italy", "public.roads", 1, {}};
  auto refused = layer_source::repair(database, new_db, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the layer reads a database or data kept in the project: there's no file to repair");

  tolvane::map::SourceLayer query;
  query.duckdb = tolvane::map::DuckdbOrigin{"select * from roads", {}, {}, {}, 1};
  auto rerun = layer_source::repair(query, new_db, std::nullopt);
  ASSERT_FALSE(rerun);
  EXPECT_EQ(rerun.error(),
            "a layer from a DuckDB query is read again by running the query (Add Data From SQL), not repaired");
}

// "layer.repairSource" checks the new file against what the layer draws
// before it changes anything.
TEST(SourceRepair, CommandChecksKindFieldsAndPathFirst) {
  TempDir dir("tolvane-repair-cmd-");
  const std::string roads = dir.file("roads.geojson", kRoads);
  const std::string towns = dir.file("towns.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Orvieto"},"geometry":{"type":"Point","coordinates":[12.11,42.72]}}]})");
  const std::string unnamed = dir.file("unnamed.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"ref":"SS1"},"geometry":{"type":"LineString","coordinates":[[12.45,41.9],[10.3,43.55]]}}]})");
  Session s(Project::create("Untitled"));
  auto added = s.run("layer.addData", {{"path", roads}, {"stream", true}});
  ASSERT_TRUE(added) << added.error();
  const uint32_t id = (*added)["layer"].get<uint32_t>();
  ASSERT_TRUE(s.run("labels.enable", {{"field", "name"}}));
  fs::create_directory(dir.path / "moved");
  const fs::path moved = dir.path / "moved" / "Straße.geojson";
  fs::rename(roads, moved);

  struct Case {
    json path;
    std::string error;
  } refused[] = {
      {nullptr, "path is required"},
      {"https://example.com/roads.geojson",
       "https://example.com/roads.geojson: give a file or folder on this computer (web addresses and databases aren't "
       "repaired here)"},
      {(dir.path / "gone.geojson").string(), (dir.path / "gone.geojson").string() + ": there's no such file or folder"},
      {towns, towns + " holds Point features; roads draws Polyline features: choose a file of Polyline features"},
      {unnamed, unnamed + " has no field name, which roads's symbology, labels or time slider use: choose a file that has them"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path.dump());
    json p = {{"layer", id}};
    if (!c.path.is_null()) p["path"] = c.path;
    auto r = s.run("layer.repairSource", p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(*s.project.maps[0].layers[0].source->path, roads);  // unchanged
  }

  auto fixed = s.run("layer.repairSource", {{"path", "  file://" + moved.string() + " "}});
  ASSERT_TRUE(fixed) << fixed.error();
  EXPECT_EQ(*fixed, (json{{"layer", id}, {"path", moved.string()}, {"table", nullptr}}));
  const auto& layer = s.project.maps[0].layers[0];
  EXPECT_EQ(*layer.source->path, moved.string());
  EXPECT_EQ(layer.source->source->header().total, 2u);
  EXPECT_EQ(layer.labels.base.field, "name");  // the labels are kept

  // A layer read whole keeps its features in the project: nothing to repair.
  ASSERT_TRUE(s.run("layer.addData", {{"path", towns}}));
  auto kept = s.run("layer.repairSource", {{"path", towns}});
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(),
            "towns's data is kept in the project or read from a database or web address: there's no file to repair");
}

}  // namespace source_repair_test
