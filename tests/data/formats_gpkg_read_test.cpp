#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "data/formats/gpkg/encoding.hpp"
#include "data/formats/gpkg/read.hpp"
#include "data/formats/gpkg/source.hpp"
#include "data/io/import.hpp"
#include "gpkg_fixtures.hpp"

namespace tolvane::data::gpkg {
namespace {

using testing::GpkgScratch;
using testing::kGpkgMeta;
using testing::wkb_point_hex;

// Berlin roads in lon/lat and a park with a hole in ETRS89 / UTM 33N.
const char* kRoads = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Straße des 17. Juni","lanes":6,"speed":50.5},"geometry":{"type":"LineString","coordinates":[[13.3501,52.5145],[13.3777,52.5163]]}},
{"type":"Feature","properties":{"name":"Allée","lanes":2,"speed":null},"geometry":{"type":"MultiLineString","coordinates":[[[13.41,52.50],[13.42,52.53]],[[13.43,52.50],[13.44,52.51]]]}},
{"type":"Feature","properties":{"name":"no shape","lanes":1,"speed":30.0},"geometry":null}]})";
const char* kParks = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Großer Tiergarten"},"geometry":{"type":"Polygon","coordinates":[[[13.33,52.51],[13.37,52.51],[13.37,52.52],[13.33,52.52],[13.33,52.51]],[[13.34,52.512],[13.35,52.512],[13.35,52.515],[13.34,52.512]]]}}]})";

class GpkgRead : public ::testing::Test {
 protected:
  GpkgScratch s;
  std::string two_tables() {
    std::string db = (s.dir / "berlin.gpkg").string();
    EXPECT_TRUE(s.ogr(db, kRoads, "roads")) << s.log("ogr.log");
    EXPECT_TRUE(s.ogr(db, kParks, "parks", "-t_srs EPSG:25833")) << s.log("ogr.log");
    return db;
  }
  std::unique_ptr<GpkgSource> open(const std::string& db, std::optional<std::string> table = std::nullopt) {
    auto c = open_read_only(db);
    EXPECT_TRUE(c) << (c ? "" : c.error().fmt());
    if (!c) return nullptr;
    auto t = open_table(std::move(*c), table, std::nullopt);
    EXPECT_TRUE(t) << (t ? "" : t.error().fmt());
    return t ? std::move(*t) : nullptr;
  }
  std::string open_error(const std::string& db, std::optional<std::string> table = std::nullopt) {
    auto c = open_read_only(db);
    if (!c) return c.error().fmt();
    auto t = open_table(std::move(*c), table, std::nullopt);
    return t ? std::string("opened") : t.error().fmt();
  }
};

TEST_F(GpkgRead, OgrTablesOpenWithTheirSystemsFieldsIndexAndRows) {
  std::string db = two_tables();
  auto first = open(db);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "parks");
  ASSERT_FALSE(first->notes.empty());
  EXPECT_EQ(first->notes[0], "the first of 2 feature tables (parks, roads)");
  EXPECT_EQ(first->crs_text, "EPSG:25833");
  EXPECT_EQ(first->kind, GeometryKind::Polygon);
  EXPECT_TRUE(first->spatial_index);
  EXPECT_EQ(first->fid_column, "fid");
  // The extent comes back to about the park's longitudes and latitudes.
  EXPECT_NEAR(first->extent.min_x, 13.33, 2e-3);
  EXPECT_NEAR(first->extent.max_y, 52.52, 2e-3);

  auto rows = read_rows(*first, std::nullopt, 100);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->features.size(), 1u);
  const auto& poly = std::get<MultiPolygon>(*rows->features[0].geometry);
  ASSERT_EQ(poly.polygons[0].size(), 2u);  // the hole survives
  EXPECT_NEAR(poly.polygons[0][1][0].x, 13.34, 1e-7);
  EXPECT_NEAR(poly.polygons[0][1][0].y, 52.512, 1e-7);
  EXPECT_EQ(*rows->features[0].attrs[0].as_text(), "Großer Tiergarten");

  auto roads = open(db, "ROADS");
  ASSERT_TRUE(roads);
  EXPECT_EQ(roads->name, "roads");
  EXPECT_TRUE(roads->notes.empty());
  EXPECT_EQ(roads->count, 3u);
  ASSERT_EQ(roads->fields.size(), 3u);
  EXPECT_EQ(roads->fields[1].ty, FieldType::Integer);
  EXPECT_EQ(roads->fields[2].ty, FieldType::Double);
  auto all = read_rows(*roads, std::nullopt, 100);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->features.size(), 2u);  // the row without a geometry is skipped
  EXPECT_EQ(all->skipped, 1u);
  EXPECT_EQ(*all->features[0].attrs[0].as_text(), "Straße des 17. Juni");
  EXPECT_EQ(std::get<MultiLineString>(*all->features[1].geometry).lines.size(), 2u);
  EXPECT_TRUE(all->features[1].attrs[2].is_null());

  // A box through the R-tree: only the eastern road meets it; a limit of 0 still counts.
  auto east = read_rows(*roads, geom::Extent{13.405, 52.49, 13.45, 52.54}, 0);
  ASSERT_TRUE(east);
  EXPECT_EQ(east->total, 1u);
  EXPECT_FALSE(east->complete);
}

TEST_F(GpkgRead, TableChoiceErrorsAndNonGeoPackages) {
  std::string db = two_tables();
  EXPECT_EQ(open_error(db, "rivers"), "no feature table 'rivers' (tables: parks, roads)");

  std::string empty = (s.dir / "empty.gpkg").string();
  ASSERT_TRUE(s.sql(empty, kGpkgMeta)) << s.log("sqlite.log");
  EXPECT_EQ(open_error(empty), "the GeoPackage has no feature tables");

  std::string plain = (s.dir / "plain.sqlite").string();
  ASSERT_TRUE(s.sql(plain, "CREATE TABLE t(a);"));
  EXPECT_EQ(open_error(plain).rfind("not a GeoPackage: ", 0), 0u) << open_error(plain);

  std::string text_file = s.put("text.gpkg", "this is not a database at all, just some words that fill a page");
  EXPECT_NE(open_error(text_file), "opened");

  EXPECT_EQ(open_error((s.dir / "missing.gpkg").string()).rfind("GeoPackage: ", 0), 0u);
}

TEST_F(GpkgRead, HandMadeTablesCustomSystemsKeysAndZm) {
  std::string db = (s.dir / "hand.gpkg").string();
  std::string sql = kGpkgMeta;
  sql += "INSERT INTO gpkg_spatial_ref_sys VALUES ('local grid', 100001, 'NONE', 100001, 'LOCAL_CS[\"grid\"]', NULL);\n";
  // A custom system, a text primary key (rows by rowid), a blob column and a BOOLEAN.
  sql += "CREATE TABLE sites (code TEXT PRIMARY KEY, shape BLOB, photo BLOB, visited BOOLEAN, \"na\"\"me\" TEXT);\n";
  sql += "INSERT INTO gpkg_contents (table_name, data_type, srs_id) VALUES ('sites', 'features', 100001);\n";
  sql += "INSERT INTO gpkg_geometry_columns VALUES ('sites', 'shape', 'GEOMETRY', 100001, 0, 0);\n";
  sql += "INSERT INTO sites VALUES ('A', X'" + wkb_point_hex(10.5, 47.25) + "', X'00FF', 1, 'Zürich \"Nord\"');\n";
  // A table registered only in gpkg_contents (attributes) is no feature table.
  sql += "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);\n";
  sql += "INSERT INTO gpkg_contents (table_name, data_type) VALUES ('notes', 'attributes');\n";
  // z mandatory on 10 rows of which 3 have no geometry; srs 3857 without a row.
  sql += "CREATE TABLE wells (OBJECTID integer primary key, geom BLOB, depth REAL);\n";
  sql += "INSERT INTO gpkg_contents (table_name, data_type, srs_id) VALUES ('wells', 'features', 3857);\n";
  sql += "INSERT INTO gpkg_geometry_columns VALUES ('wells', 'geom', 'POINT', 3857, 1, 0);\n";
  for (int i = 0; i < 10; ++i)
    sql += "INSERT INTO wells (geom, depth) VALUES (" +
           (i < 3 ? std::string("NULL") : "X'" + wkb_point_hex(1113194.9 + i, 6446275.8, 1001) + "'") + ", " +
           std::to_string(i * 1.5) + ");\n";
  ASSERT_TRUE(s.sql(db, sql)) << s.log("sqlite.log");

  auto sites = open(db, "sites");
  ASSERT_TRUE(sites);
  EXPECT_FALSE(sites->fid_column);
  EXPECT_EQ(sites->select_columns(), "rowid, \"shape\", \"code\", \"visited\", \"na\"\"me\"");
  ASSERT_EQ(sites->fields.size(), 3u);  // code, visited, na"me: the blob is no field
  EXPECT_EQ(sites->fields[1].ty, FieldType::Boolean);
  ASSERT_EQ(sites->notes.size(), 1u);
  EXPECT_EQ(sites->notes[0], "its coordinate system (srs_id 100001) has no EPSG code; read as longitude/latitude");
  EXPECT_EQ(sites->kind, GeometryKind::Point);  // from the probe
  auto rows = read_rows(*sites, std::nullopt, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->features.size(), 1u);
  EXPECT_EQ(std::get<Point>(*rows->features[0].geometry), (Point{10.5, 47.25}));
  EXPECT_EQ(rows->features[0].attrs[1], Value(true));
  EXPECT_EQ(*rows->features[0].attrs[2].as_text(), "Zürich \"Nord\"");

  auto wells = open(db, "wells");
  ASSERT_TRUE(wells);
  EXPECT_EQ(wells->fid_column, "OBJECTID");
  EXPECT_FALSE(wells->spatial_index);
  EXPECT_EQ(wells->crs_text, "EPSG:3857");
  ASSERT_EQ(wells->notes.size(), 1u);
  EXPECT_EQ(wells->notes[0], "7 features had Z or M values (heights or measures), which were dropped: Tarnwick keeps "
                             "x and y only, so exports won't have them");
  EXPECT_TRUE(wells->zm_dropped);
  auto w = read_rows(*wells, std::nullopt, 100);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->features.size(), 7u);
  // Web Mercator x 1113194.9 is 10 degrees east (hand arithmetic: x / 6378137 in radians).
  EXPECT_NEAR(std::get<Point>(*w->features[0].geometry).x, (1113194.9 + 3) / 6378137.0 * 180 / M_PI, 1e-9);
  EXPECT_EQ(w->features[0].id, 4u);
}

// Systems stored under organization NONE with their WKT (as R's sf writes
// British National Grid as srs_id 100000 and UTM 18N as srs_id 4327) are read
// by that definition: the points land where GDAL puts them.
TEST_F(GpkgRead, SystemsWithoutAnEpsgCodeUseTheirDefinition) {
  struct Case {
    int64_t srs_id;
    const char* epsg;
    double lon, lat;
  };
  const Case cases[] = {{100000, "EPSG:27700", -0.1276, 51.5072}, {4327, "EPSG:32618", -74.006, 40.7128}};
  for (const auto& c : cases) {
    const std::string db = (s.dir / ("none_" + std::to_string(c.srs_id) + ".gpkg")).string();
    const std::string point = R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},"geometry":{"type":"Point","coordinates":[)" +
                              std::to_string(c.lon) + "," + std::to_string(c.lat) + "]}}]}";
    ASSERT_TRUE(s.ogr(db, point, "pts", std::string("-t_srs ") + c.epsg)) << s.log("ogr.log");
    const std::string old_id = s.sql_out(db, "SELECT srs_id FROM gpkg_geometry_columns;");
    const std::string id = std::to_string(c.srs_id);
    ASSERT_TRUE(s.sql(db, "INSERT INTO gpkg_spatial_ref_sys SELECT 'custom', " + id + ", 'NONE', " + id +
                              ", definition, NULL FROM gpkg_spatial_ref_sys WHERE srs_id = " + old_id + ";\n"
                              "UPDATE gpkg_contents SET srs_id = " + id + ";\n"
                              "UPDATE gpkg_geometry_columns SET srs_id = " + id + ";\n"
                              "DELETE FROM gpkg_spatial_ref_sys WHERE srs_id = " + old_id + ";\n"))
        << s.log("sqlite.log");
    ASSERT_EQ(s.sql_out(db, "SELECT organization FROM gpkg_spatial_ref_sys WHERE srs_id = " + id + ";"), "NONE\n");

    // GDAL's longitude/latitude of the stored point.
    const std::string csv = (s.dir / "gdal.csv").string();
    ASSERT_EQ(std::system(("ogr2ogr -f CSV -lco GEOMETRY=AS_XY -t_srs EPSG:4326 '" + csv + "' '" + db + "' >/dev/null 2>&1").c_str()), 0);
    std::ifstream in(csv);
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    std::filesystem::remove(csv);
    const double gdal_x = std::stod(row.substr(0, row.find(','))), gdal_y = std::stod(row.substr(row.find(',') + 1));
    EXPECT_NEAR(gdal_x, c.lon, 1e-4) << row;

    auto table = open(db);
    ASSERT_TRUE(table);
    for (const auto& n : table->notes) EXPECT_EQ(n.find("no EPSG code"), std::string::npos) << n;
    auto rows = read_rows(*table, std::nullopt, 10);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->features.size(), 1u);
    const auto& p = std::get<Point>(*rows->features[0].geometry);
    EXPECT_NEAR(p.x, gdal_x, 1e-4) << c.epsg;
    EXPECT_NEAR(p.y, gdal_y, 1e-4) << c.epsg;
  }
}

TEST_F(GpkgRead, BytesGoThroughATemporaryCopyThatIsRemoved) {
  std::string db = two_tables();
  std::ifstream f(db, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto count_temps = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
      if (e.path().filename().string().rfind("tolvane-" + std::to_string(::getpid()) + "-", 0) == 0 &&
          e.path().extension() == ".gpkg")
        ++n;
    return n;
  };
  {
    auto t = open_from_bytes(bytes, "roads");
    ASSERT_TRUE(t) << t.error().fmt();
    EXPECT_EQ(count_temps(), 1);
    EXPECT_EQ((*t)->count, 3u);
  }
  EXPECT_EQ(count_temps(), 0);
  EXPECT_FALSE(open_from_bytes(bytes, "nothing"));
  EXPECT_EQ(count_temps(), 0);

  // The import front door reads every table from bytes, and the first from a path.
  auto layers = io::read_vector_bytes("berlin.gpkg", bytes);
  ASSERT_TRUE(layers) << layers.error().fmt();
  ASSERT_EQ(layers->size(), 2u);
  EXPECT_EQ((*layers)[1].layer.dataset.name, "roads");
  EXPECT_EQ((*layers)[1].layer.dataset.size(), 2u);
  EXPECT_EQ(count_temps(), 0);
  auto one = io::read_vector_file(db);
  ASSERT_TRUE(one) << one.error().fmt();
  EXPECT_EQ(one->dataset.name, "parks");
  EXPECT_EQ(one->dataset.crs, Crs::epsg(25833));
}

// Damaged copies of a real GeoPackage: every read ends in layers or in an
// error, never in a crash (the blobs, headers and pages are all hostile here).
TEST_F(GpkgRead, DamagedFilesNeverCrash) {
  std::string db = two_tables();
  std::ifstream f(db, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  uint64_t state = 88172645463325252ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int read = 0;
  for (int round = 0; round < 150; ++round) {
    std::string bad = good;
    for (int i = 0; i < 8; ++i) bad[next() % bad.size()] = static_cast<char>(next());
    auto r = read_bytes(bad);
    if (r) ++read;
  }
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace tolvane::data::gpkg
