#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "data/formats/gpkg/read.hpp"
#include "data/formats/gpkg/source.hpp"
#include "data/formats/gpkg/write.hpp"
#include "data/io/export.hpp"
#include "gpkg_fixtures.hpp"

namespace tolvane::data::gpkg_write {
namespace {

namespace fs = std::filesystem;
using testing::GpkgScratch;

// ogrinfo's whole listing of a file, with its warnings and errors after
// "STDERR:". GDAL releases older than GeoPackage 1.4 only warn that they may
// not know all of it; that line is dropped.
std::string ogrinfo(const GpkgScratch& s, const std::string& db, const std::string& args = "-al") {
  std::string out = (s.dir / "ogrinfo.out").string();
  std::string cmd = "ogrinfo " + args + " '" + db + "' > '" + out + "' 2> '" + out + ".err'";
  (void)std::system(cmd.c_str());
  std::string err = s.log("ogrinfo.out.err"), kept;
  for (size_t start = 0; start < err.size();) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    if (!line.empty() && line.find("may only be partially supported") == std::string::npos) kept += line + "\n";
    start = end + 1;
  }
  return s.log("ogrinfo.out") + "STDERR:" + kept;
}

size_t temporaries(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".tolvane-gpkg-", 0) == 0) ++n;
  return n;
}

// Zurich districts in Swiss LV95 (EPSG:2056): a polygon with a hole, a
// two-part multipolygon, a feature without geometry; umlauts; ids 5, 7, 9.
Dataset districts() {
  Dataset d("Kreise", GeometryKind::Polygon,
            {{"name", FieldType::Text, std::nullopt},
             {"pop", FieldType::Integer, std::nullopt},
             {"share", FieldType::Double, std::nullopt},
             {"city", FieldType::Boolean, std::nullopt}});
  Polygon holed = {{{2683000, 1247000}, {2684000, 1247000}, {2684000, 1248000}, {2683000, 1248000}, {2683000, 1247000}},
                   {{2683200, 1247200}, {2683400, 1247200}, {2683400, 1247400}, {2683200, 1247200}}};
  Polygon a = {{{2680000, 1245000}, {2681000, 1245000}, {2681000, 1246000}, {2680000, 1245000}}};
  Polygon b = {{{2682000, 1245000}, {2682500, 1245000}, {2682500, 1245500}, {2682000, 1245000}}};
  auto& f = d.features_mut();
  f.push_back(Feature{5, MultiPolygon{{holed}}, {Value("Altstätten"), Value(int64_t{34512}), Value(0.125), Value(true)}});
  f.push_back(Feature{7, MultiPolygon{{a, b}}, {Value("Hönggerberg"), Value(), Value(std::nan("")), Value(false)}});
  f.push_back(Feature{9, std::nullopt, {Value("ohne Form"), Value(int64_t{1})}});
  return d;
}

TEST(GpkgWrite, RoundTripReadByOgrinfoSqliteAndOurReader) {
  GpkgScratch s;
  std::string db = (s.dir / "kreise.gpkg").string();
  auto r = write_dataset(districts(), db, Crs::epsg(2056));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(temporaries(s.dir), 0u);

  std::string info = ogrinfo(s, db);
  EXPECT_NE(info.find("Geometry: Multi Polygon"), std::string::npos) << info;
  EXPECT_NE(info.find("Feature Count: 3"), std::string::npos) << info;
  EXPECT_NE(info.find("Altstätten"), std::string::npos) << info;
  EXPECT_NE(info.find("OGRFeature(Kreise):7"), std::string::npos) << info;
  EXPECT_NE(info.find("share (Real) = (null)"), std::string::npos) << info;
  EXPECT_NE(info.find("Extent: (2680000.000000, 1245000.000000) - (2684000.000000, 1248000.000000)"),
            std::string::npos)
      << info;
  EXPECT_TRUE(info.ends_with("STDERR:")) << info;

  EXPECT_EQ(s.sql_out(db, "PRAGMA application_id; PRAGMA user_version; PRAGMA integrity_check;"),
            "1196444487\n10400\nok\n");
  EXPECT_EQ(s.sql_out(db, "SELECT srs_id, organization, organization_coordsys_id FROM gpkg_spatial_ref_sys ORDER BY srs_id;"),
            "-1|NONE|-1\n0|NONE|0\n2056|EPSG|2056\n4326|EPSG|4326\n");
  EXPECT_EQ(s.sql_out(db, "SELECT fid, pop, share, city FROM Kreise ORDER BY fid;"),
            "5|34512|0.125|1\n7|||0\n9|1||\n");  // NaN is stored as NULL
  EXPECT_EQ(s.sql_out(db, "SELECT id, minx, maxy FROM rtree_Kreise_geom ORDER BY id;"),
            "5|2683000.0|1248000.0\n7|2680000.0|1246000.0\n");
  EXPECT_EQ(s.sql_out(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger';"), "7\n");
  EXPECT_EQ(s.sql_out(db, "SELECT extension_name, scope FROM gpkg_extensions;"), "gpkg_rtree_index|write-only\n");

  auto back = gpkg::read_file(db);
  ASSERT_TRUE(back) << back.error().fmt();
  ASSERT_EQ(back->size(), 1u);
  const Dataset& d = (*back)[0].dataset;
  EXPECT_EQ(d.crs, Crs::epsg(2056));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.features()[0].id, 5u);
  EXPECT_EQ(std::get<MultiPolygon>(*d.features()[0].geometry).polygons[0].size(), 2u);
  EXPECT_EQ(std::get<MultiPolygon>(*d.features()[1].geometry).polygons.size(), 2u);
  EXPECT_EQ(d.features()[0].attrs[0], Value("Altstätten"));
}

TEST(GpkgWrite, NamesOfTablesAndColumns) {
  EXPECT_EQ(table_name_for("  roads "), "roads");
  EXPECT_EQ(table_name_for("ro\tads"), "roads");
  EXPECT_EQ(table_name_for(" \t "), "layer");
  EXPECT_EQ(table_name_for("GPKG_x"), "layer_GPKG_x");
  EXPECT_EQ(table_name_for("Rtree_y"), "layer_Rtree_y");
  EXPECT_EQ(table_name_for("sqlite_z"), "layer_sqlite_z");

  GpkgScratch s;
  std::string db = (s.dir / "names.gpkg").string();
  Dataset d("gpkg_contents", GeometryKind::Point,
            {{"FID", FieldType::Integer, std::nullopt},
             {"Geom", FieldType::Text, std::nullopt},
             {"name", FieldType::Text, std::nullopt},
             {"NAME", FieldType::Text, std::nullopt},
             {"a", FieldType::Text, std::nullopt},
             {"a_1", FieldType::Text, std::nullopt},
             {"A", FieldType::Text, std::nullopt}});
  d.push_feature(Point{8.54, 47.37}, {Value(int64_t{1}), Value("g"), Value("n"), Value("N")});
  ASSERT_TRUE(write_dataset(d, db, Crs::wgs84()));
  EXPECT_EQ(s.sql_out(db, "SELECT group_concat(name, ',') FROM pragma_table_info('layer_gpkg_contents');"),
            "fid_1,geom_1,FID,Geom,name,NAME_1,a,a_1,A_2\n");
  EXPECT_EQ(s.sql_out(db, "SELECT count(*) FROM gpkg_spatial_ref_sys;"), "3\n");  // WGS 84 adds no row
  std::string info = ogrinfo(s, db, "-so -al");
  EXPECT_TRUE(info.ends_with("STDERR:")) << info;
}

TEST(GpkgWrite, ExistingTargetsAndJournalsAreNeverReplaced) {
  GpkgScratch s;
  std::string db = (s.dir / "out.gpkg").string();
  s.put("out.gpkg-wal", "x");
  auto r = write_dataset(districts(), db, Crs::epsg(2056));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(),
            "i/o: GeoPackage export cannot replace " + db +
                " or its SQLite journals. Choose a new filename to preserve existing data.");
  EXPECT_FALSE(fs::exists(db));
  s.put("out2.gpkg", "keep me");
  EXPECT_FALSE(write_dataset(districts(), (s.dir / "out2.gpkg").string(), Crs::wgs84()));
  EXPECT_EQ(s.log("out2.gpkg"), "keep me");
  EXPECT_EQ(temporaries(s.dir), 0u);
}

TEST(GpkgWrite, PointsWithAMultipointIdsRepeatedAndEmptyLayers) {
  GpkgScratch s;
  Dataset pts("Brunnen", GeometryKind::Point, {{"n", FieldType::Integer, std::nullopt}});
  auto& f = pts.features_mut();
  f.push_back(Feature{1, Point{8.5, 47.3}, {Value(int64_t{1})}});
  f.push_back(Feature{1, MultiPoint{{{8.6, 47.4}, {8.7, 47.5}}}, {Value(int64_t{2})}});
  f.push_back(Feature{2, Point{8.8, 47.6}, {Value(int64_t{3})}});
  std::string db = (s.dir / "pts.gpkg").string();
  ASSERT_TRUE(write_dataset(pts, db, Crs::web_mercator()));
  EXPECT_EQ(s.sql_out(db, "SELECT geometry_type_name FROM gpkg_geometry_columns;"), "MULTIPOINT\n");
  EXPECT_EQ(s.sql_out(db, "SELECT group_concat(fid) FROM Brunnen;"), "1,2,3\n");
  EXPECT_EQ(s.sql_out(db, "SELECT srs_name, organization FROM gpkg_spatial_ref_sys WHERE srs_id = 3857;"),
            "EPSG:3857|EPSG\n");
  EXPECT_NE(ogrinfo(s, db).find("MULTIPOINT ((8.5 47.3))"), std::string::npos);

  Dataset empty("leer", GeometryKind::Point, {});
  std::string e = (s.dir / "empty.gpkg").string();
  ASSERT_TRUE(write_dataset(empty, e, Crs::wgs84()));
  EXPECT_EQ(s.sql_out(e, "SELECT geometry_type_name FROM gpkg_geometry_columns;"), "POINT\n");
  EXPECT_EQ(s.sql_out(e, "SELECT quote(min_x), quote(max_y) FROM gpkg_contents;"), "NULL|NULL\n");

  Dataset table("Liste", GeometryKind::Table, {{"wert", FieldType::Text, std::nullopt}});
  table.push_feature(std::nullopt, {Value("ä")});
  std::string t = (s.dir / "table.gpkg").string();
  ASSERT_TRUE(write_dataset(table, t, Crs::wgs84()));
  EXPECT_EQ(s.sql_out(t, "SELECT data_type, quote(srs_id) FROM gpkg_contents; SELECT count(*) FROM gpkg_geometry_columns;"
                         " SELECT count(*) FROM sqlite_master WHERE type IN ('trigger') OR name LIKE 'rtree%';"),
            "attributes|NULL\n0\n0\n");
  std::string ti = ogrinfo(s, t);
  EXPECT_NE(ti.find("wert (String) = ä"), std::string::npos) << ti;
}

TEST(GpkgWrite, ChunksRestartForMultipointsAndRepeatedIdsAndStopOnReadErrors) {
  GpkgScratch s;
  std::vector<std::vector<Feature>> chunks = {
      {Feature{1, Point{7.4, 46.9}, {}}, Feature{2, Point{7.5, 47.0}, {}}},
      {Feature{2, Point{7.6, 47.1}, {}}, Feature{4, MultiPoint{{{7.7, 47.2}}}, {}}}};
  int runs = 0;
  ProduceChunks produce = [&](const ChunkVisitor& visit) -> std::expected<void, DataError> {
    ++runs;
    for (const auto& c : chunks)
      if (auto r = visit(c); !r) return r;
    return {};
  };
  std::string db = (s.dir / "chunks.gpkg").string();
  auto r = write_chunks("Orte", GeometryKind::Point, {}, db, Crs::wgs84(), produce);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(runs, 3);  // ids first, then the multipoint
  EXPECT_EQ(s.sql_out(db, "SELECT geometry_type_name FROM gpkg_geometry_columns; SELECT group_concat(fid) FROM Orte;"
                          " SELECT min_x, max_y FROM gpkg_contents;"),
            "MULTIPOINT\n1,2,3,4\n7.4|47.2\n");
  EXPECT_EQ(temporaries(s.dir), 0u);

  ProduceChunks failing = [&](const ChunkVisitor& visit) -> std::expected<void, DataError> {
    if (auto r = visit(chunks[0]); !r) return r;
    return std::unexpected(DataError::message("the source went away"));
  };
  std::string f = (s.dir / "failed.gpkg").string();
  auto e = write_chunks("Orte", GeometryKind::Point, {}, f, Crs::wgs84(), failing);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().fmt(), "the source went away");
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(temporaries(s.dir), 0u);
}

TEST(GpkgWrite, TheExportFrontWritesGeoPackagesInTheChosenSystem) {
  GpkgScratch s;
  Dataset d("Bahnhöfe", GeometryKind::Point, {{"name", FieldType::Text, std::nullopt}});
  d.push_feature(Point{8.5402, 47.3782}, {Value("Zürich HB")});
  d.push_feature(Point{7.4391, 46.9490}, {Value("Bern")});
  std::string db = (s.dir / "bahn.gpkg").string();
  auto r = io::write_vector_file(d, db, Crs::epsg(2056));
  ASSERT_TRUE(r) << r.error().fmt();
  // cs2cs gives Zürich HB as about 2683 kilometres east, 1248 north in LV95.
  EXPECT_EQ(s.sql_out(db, "SELECT srs_id FROM gpkg_geometry_columns; SELECT CAST(min_x / 1000 AS INTEGER), "
                          "CAST(max_x / 1000 AS INTEGER), CAST(max_y / 1000 AS INTEGER) FROM gpkg_contents;"),
            "2056\n2600|2683|1248\n");
  std::string info = ogrinfo(s, db);
  EXPECT_NE(info.find("name (String) = Zürich HB"), std::string::npos) << info;
  EXPECT_TRUE(info.ends_with("STDERR:")) << info;
  auto again = io::write_vector_file(d, db, Crs::epsg(2056));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().fmt().find("cannot replace"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::data::gpkg_write
