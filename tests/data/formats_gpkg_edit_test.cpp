#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "data/formats/gpkg/edit.hpp"
#include "data/formats/sqlite/connection.hpp"
#include "gpkg_fixtures.hpp"

namespace tolvane::data::gpkg_edit {
namespace {

namespace fs = std::filesystem;
using testing::GpkgScratch;
using testing::kGpkgMeta;

// Three Vienna streets in lon/lat, made by ogr2ogr (fid key, R-tree and its triggers).
const char* kStreets = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Kärntner Straße","lanes":1},"geometry":{"type":"LineString","coordinates":[[16.3705,48.2065],[16.3720,48.2010]]}},
{"type":"Feature","properties":{"name":"Graben","lanes":2},"geometry":{"type":"LineString","coordinates":[[16.3680,48.2088],[16.3725,48.2085]]}},
{"type":"Feature","properties":{"name":"Ring","lanes":4},"geometry":{"type":"MultiLineString","coordinates":[[[16.360,48.200],[16.380,48.215]],[[16.381,48.216],[16.385,48.220]]]}}]})";

// Writes as another program would, with the geometry functions the file's triggers call.
void write_elsewhere(const std::string& db, const std::string& sql) {
  auto c = sqlite::open(db, sqlite::kOpenReadWrite | sqlite::kOpenNoMutex);
  ASSERT_TRUE(c);
  ASSERT_TRUE(register_geometry_functions(*c));
  auto r = sqlite::exec_batch(*c, sql);
  ASSERT_TRUE(r) << r.error().text;
}

std::string bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class GpkgEdit : public ::testing::Test {
 protected:
  GpkgScratch s;
  std::string db;
  void SetUp() override {
    db = (s.dir / "wien.gpkg").string();
    ASSERT_TRUE(s.ogr(db, kStreets, "streets", "-nlt MULTILINESTRING")) << s.log("ogr.log");
  }
  struct Loaded {
    GpkgEditSession session;
    LoadedRows rows;
  };
  Loaded load() {
    auto se = open(db, "STREETS");
    EXPECT_TRUE(se) << se.error().fmt();
    auto rows = load_rows(*se, 100);
    EXPECT_TRUE(rows) << rows.error().fmt();
    return {std::move(*se), std::move(*rows)};
  }
  static std::map<int64_t, uint64_t> baseline_of(const LoadedRows& r) { return {r.baseline.begin(), r.baseline.end()}; }
  static uint64_t fp(const LoadedRows& r, int64_t key) {
    for (auto [k, f] : r.baseline)
      if (k == key) return f;
    return 0;
  }
};

TEST(GpkgFingerprint, FnvOneAOverTypeTagsLengthsAndBytes) {
  uint64_t h = kFnvOffset;
  fingerprint_value(h, sqlite::SqlValue(sqlite::SqlNull{}));
  EXPECT_EQ(h, 0xaf63bd4c8601b7dfull);  // FNV-1a of the one byte 0
  uint64_t text = kFnvOffset, integer = kFnvOffset;
  fingerprint_value(text, sqlite::SqlValue(std::string("1")));
  fingerprint_value(integer, sqlite::SqlValue(int64_t{1}));
  EXPECT_NE(text, integer);
}

TEST_F(GpkgEdit, OpenAndLoadRowsWithKeysFingerprintsAndRevision) {
  auto [session, rows] = load();
  EXPECT_EQ(session.source->table, "streets");
  EXPECT_EQ(session.geometry_type, "MULTILINESTRING");
  EXPECT_EQ(session.srs_id, 4326);
  EXPECT_EQ(rows.row_count, 3);
  ASSERT_EQ(rows.features.size(), 3u);
  EXPECT_EQ(rows.features[2].id, 3u);
  EXPECT_EQ(rows.features[0].attrs[0], Value("Kärntner Straße"));
  EXPECT_EQ(std::get<MultiLineString>(*rows.features[2].geometry).lines.size(), 2u);
  EXPECT_EQ(rows.revision, s.sql_out(db, "SELECT last_change FROM gpkg_contents;").substr(0, rows.revision.size()));
  EXPECT_TRUE(rows.writable);
  auto one = load_rows(session, 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->features.size(), 1u);

  ::chmod(db.c_str(), 0444);
  auto ro = load_rows(session, 5);
  ::chmod(db.c_str(), 0644);
  ASSERT_TRUE(ro);
  EXPECT_FALSE(ro->writable);
}

TEST_F(GpkgEdit, TablesWithoutOneIntegerKeyAreRefused) {
  std::string hand = (s.dir / "keys.gpkg").string();
  std::string sql = kGpkgMeta;
  for (const char* t : {"CREATE TABLE t_text (k TEXT PRIMARY KEY, geom BLOB);", "CREATE TABLE t_int (k INT PRIMARY KEY, geom BLOB);",
                        "CREATE TABLE t_pair (a INTEGER, b INTEGER, geom BLOB, PRIMARY KEY (a, b));"})
    sql += t;
  for (const char* t : {"t_text", "t_int", "t_pair"})
    sql += std::string("INSERT INTO gpkg_contents (table_name, data_type) VALUES ('") + t +
           "', 'features'); INSERT INTO gpkg_geometry_columns VALUES ('" + t + "', 'geom', 'POINT', 4326, 0, 0);";
  ASSERT_TRUE(s.sql(hand, sql)) << s.log("sqlite.log");
  for (const char* t : {"t_text", "t_int", "t_pair"}) {
    auto se = open(hand, t);
    ASSERT_FALSE(se) << t;
    EXPECT_EQ(se.error().fmt(), std::string(t) + ": no INTEGER PRIMARY KEY, so its rows can't be told apart to save");
  }
}

TEST_F(GpkgEdit, SaveWritesEverythingInOneGoAndGdalReadsTheResult) {
  auto [session, rows] = load();
  std::vector<Field> fields = session.source->fields;
  fields.push_back({"note", FieldType::Text, std::nullopt});  // a field the table lacks
  PendingEdits e;
  Feature graben = rows.features[1];
  graben.attrs[1] = Value(int64_t{3});
  graben.geometry = MultiLineString{{{{16.3681, 48.2089}, {16.3727, 48.2086}}}};
  e.changed.push_back({graben, fp(rows, 2)});
  e.changed.push_back({rows.features[0], fp(rows, 1)});  // unchanged: no UPDATE
  Feature neu{100, MultiLineString{{{{16.39, 48.19}, {16.40, 48.195}}}}, {Value("Praterstraße"), Value(int64_t{2})}};
  e.added.push_back(neu);
  e.removed.push_back({3, fp(rows, 3)});
  auto r = save(session, e, fields, baseline_of(rows), rows.revision);
  ASSERT_TRUE(r) << r.error().fmt();
  ASSERT_TRUE(std::holds_alternative<SaveOutcome>(*r));
  const auto& out = std::get<SaveOutcome>(*r);
  EXPECT_EQ(out.updated, 1u);
  EXPECT_EQ(out.unchanged, 1u);
  EXPECT_EQ(out.deleted, 1u);
  ASSERT_EQ(out.inserted.size(), 1u);
  EXPECT_EQ(out.inserted[0], (std::pair<uint64_t, int64_t>{100, 4}));
  EXPECT_EQ(out.unsaved_fields, std::vector<std::string>{"note"});
  EXPECT_EQ(out.missing_fields, std::vector<size_t>{2});
  EXPECT_EQ(out.refreshed.size(), 3u);
  EXPECT_EQ(out.gone, std::vector<int64_t>{3});
  EXPECT_GT(out.revision, rows.revision);

  EXPECT_EQ(s.sql_out(db, "SELECT fid, name, lanes FROM streets ORDER BY fid;"),
            "1|Kärntner Straße|1\n2|Graben|3\n4|Praterstraße|2\n");
  // The R-tree follows the stored geometries (float32 boxes, so compare loosely).
  EXPECT_EQ(s.sql_out(db, "SELECT id, round(minx, 3), round(maxy, 3) FROM rtree_streets_geom ORDER BY id;"),
            "1|16.37|48.207\n2|16.368|48.209\n4|16.39|48.195\n");
  EXPECT_EQ(s.sql_out(db, "SELECT round(min_x, 4), round(max_y, 4) FROM gpkg_contents;"), "16.3681|48.2089\n");
  std::string info = s.sql_out(db, "PRAGMA integrity_check;");
  EXPECT_EQ(info, "ok\n");
  std::string cmd = "ogrinfo -al -q '" + db + "' > '" + (s.dir / "ogr.out").string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string listing = s.log("ogr.out");
  EXPECT_NE(listing.find("Praterstraße"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("ERROR"), std::string::npos) << listing;

  // The refreshed fingerprints load again as the new baseline.
  auto again = load_rows(session, 100);
  ASSERT_TRUE(again);
  EXPECT_EQ(baseline_of(*again), (std::map<int64_t, uint64_t>(out.fingerprints.begin(), out.fingerprints.end())));
}

TEST_F(GpkgEdit, ASaveThatFailsHalfWayLeavesTheFileAsItWas) {
  auto [session, rows] = load();
  // A rule of the file refuses one of the new rows after the update has run.
  ASSERT_TRUE(s.sql(db, "CREATE TRIGGER no_bad AFTER INSERT ON streets WHEN NEW.name = 'bad' "
                        "BEGIN SELECT RAISE(ABORT, 'no bad names'); END;"));
  auto loaded = load();
  const std::string before = bytes_of(db);
  PendingEdits e;
  Feature k = loaded.rows.features[0];
  k.attrs[0] = Value("Kärntner Str.");
  e.changed.push_back({k, fp(loaded.rows, 1)});
  e.added.push_back(Feature{9, std::nullopt, {Value("good")}});
  e.added.push_back(Feature{10, std::nullopt, {Value("bad")}});
  auto r = save(loaded.session, e, loaded.session.source->fields, baseline_of(loaded.rows), loaded.rows.revision);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "GeoPackage: no bad names");
  EXPECT_EQ(bytes_of(db), before);

  // Another program holding the write lock: the save waits five seconds, then gives up.
  auto other = sqlite::open(db, sqlite::kOpenReadWrite | sqlite::kOpenNoMutex);
  ASSERT_TRUE(other);
  ASSERT_TRUE(sqlite::exec_batch(*other, "BEGIN IMMEDIATE; UPDATE gpkg_contents SET description = 'busy';"));
  PendingEdits one;
  one.changed.push_back({k, fp(loaded.rows, 1)});
  auto locked = save(loaded.session, one, loaded.session.source->fields, baseline_of(loaded.rows), loaded.rows.revision);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().fmt(), "GeoPackage: database is locked");
  ASSERT_TRUE(sqlite::exec_batch(*other, "ROLLBACK;"));
  EXPECT_EQ(bytes_of(db), before);
}

TEST_F(GpkgEdit, DriftedRowsAndRevisionsRefuseTheSave) {
  auto [session, rows] = load();
  write_elsewhere(db, "UPDATE streets SET lanes = 5 WHERE fid = 2; DELETE FROM streets WHERE fid = 3;");
  const std::string before = bytes_of(db);
  PendingEdits e;
  Feature a = rows.features[0];
  a.attrs[1] = Value(int64_t{7});
  e.changed.push_back({a, fp(rows, 1)});
  e.changed.push_back({rows.features[1], fp(rows, 2)});
  e.removed.push_back({3, fp(rows, 3)});
  auto r = save(session, e, session.source->fields, baseline_of(rows), rows.revision);
  ASSERT_TRUE(r) << r.error().fmt();
  ASSERT_TRUE(std::holds_alternative<std::vector<StaleRow>>(*r));
  EXPECT_EQ(std::get<std::vector<StaleRow>>(*r), (std::vector<StaleRow>{{false, 2}, {true, 3}}));
  EXPECT_EQ(bytes_of(db), before);

  ASSERT_TRUE(s.sql(db, "UPDATE gpkg_contents SET last_change = '2031-01-01T00:00:00.000Z';"));
  PendingEdits add;
  add.added.push_back(Feature{1, std::nullopt, {Value("x")}});
  auto stale = save(session, add, session.source->fields, baseline_of(rows), rows.revision);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().fmt(),
            "streets: the source table changed since it was loaded; refusing stale inserts, so nothing was saved. "
            "Discard Edits loads it again");
  // Without new rows the revision is not compared, and a future last_change still moves on by a millisecond.
  PendingEdits none;
  auto ok = save(session, none, session.source->fields, baseline_of(rows), rows.revision);
  ASSERT_TRUE(ok) << ok.error().fmt();
  EXPECT_EQ(std::get<SaveOutcome>(*ok).revision, "2031-01-01T00:00:00.001Z");
}

TEST_F(GpkgEdit, UnreadableGeometriesAreCountedAndABadRevisionRefusesTheLoad) {
  std::string hand = (s.dir / "hand.gpkg").string();
  std::string sql = kGpkgMeta;
  sql += "CREATE TABLE pts (id integer PRIMARY KEY, geom BLOB, label TEXT);"
         "INSERT INTO gpkg_contents (table_name, data_type, srs_id) VALUES ('pts', 'features', 4326);"
         "INSERT INTO gpkg_geometry_columns VALUES ('pts', 'geom', 'POINT', 4326, 0, 0);"
         "INSERT INTO pts VALUES (1, X'" + testing::wkb_point_hex(9.19, 45.46) + "', 'Milano'),"
         " (2, 42, 'integer'), (3, X'4750000340', 'cut short'), (4, NULL, 'no shape'),"
         " (5, X'47500011E6100000', 'empty flag');";
  ASSERT_TRUE(s.sql(hand, sql)) << s.log("sqlite.log");
  auto se = open(hand, "pts");  // lower-case "integer" is a key
  ASSERT_TRUE(se) << se.error().fmt();
  auto rows = load_rows(*se, 10);
  ASSERT_TRUE(rows) << rows.error().fmt();
  EXPECT_EQ(rows->unreadable, 2u);
  ASSERT_EQ(rows->features.size(), 3u);
  EXPECT_TRUE(rows->features[0].geometry);
  EXPECT_FALSE(rows->features[1].geometry);  // NULL
  EXPECT_FALSE(rows->features[2].geometry);  // flagged empty
  EXPECT_EQ(rows->row_count, 5);

  ASSERT_TRUE(s.sql(hand, "UPDATE gpkg_contents SET last_change = 'not a date';"));
  auto bad = load_rows(*se, 10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().fmt(), "pts: missing or invalid GeoPackage last_change: query returned no rows");
  // The session stays usable once the file is mended.
  ASSERT_TRUE(s.sql(hand, "UPDATE gpkg_contents SET last_change = '2026-12-01T10:00:00.000Z';"));
  EXPECT_TRUE(load_rows(*se, 10));
}

TEST_F(GpkgEdit, RowsTheFilesTriggersChangeAreRefreshedOrGoneAndTheIndexRebuilt) {
  ASSERT_TRUE(s.sql(db, "CREATE TRIGGER cascade AFTER UPDATE OF lanes ON streets WHEN NEW.fid = 1 BEGIN "
                        "UPDATE streets SET lanes = lanes + 10 WHERE fid = 2; DELETE FROM streets WHERE fid = 3; END;"));
  auto [session, rows] = load();
  PendingEdits e;
  Feature k = rows.features[0];
  k.attrs[1] = Value(int64_t{5});
  e.changed.push_back({k, fp(rows, 1)});
  auto r = save(session, e, session.source->fields, baseline_of(rows), rows.revision);
  ASSERT_TRUE(r) << r.error().fmt();
  const auto& out = std::get<SaveOutcome>(*r);
  EXPECT_EQ(out.updated, 1u);
  ASSERT_EQ(out.refreshed.size(), 2u);  // the changed row, then the row the trigger changed
  EXPECT_EQ(out.refreshed[0].attrs[1], Value(int64_t{5}));
  EXPECT_EQ(out.refreshed[1].id, 2u);
  EXPECT_EQ(out.refreshed[1].attrs[1], Value(int64_t{12}));
  EXPECT_EQ(out.gone, std::vector<int64_t>{3});
  // The index was rebuilt from what is stored, and the extent follows it.
  EXPECT_EQ(s.sql_out(db, "SELECT group_concat(id) FROM rtree_streets_geom; SELECT round(max_x, 4) FROM gpkg_contents;"),
            "1,2\n16.3725\n");
}

TEST_F(GpkgEdit, AMetadataTriggerThatWritesFeatureRowsFailsTheWholeSave) {
  ASSERT_TRUE(s.sql(db, "CREATE TRIGGER sneaky AFTER UPDATE ON gpkg_contents BEGIN UPDATE streets SET lanes = 0; END;"));
  auto [session, rows] = load();
  const std::string before = bytes_of(db);
  PendingEdits e;
  Feature k = rows.features[0];
  k.attrs[1] = Value(int64_t{5});
  e.changed.push_back({k, fp(rows, 1)});
  auto r = save(session, e, session.source->fields, baseline_of(rows), rows.revision);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(),
            "GeoPackage: metadata or spatial-index triggers cannot change feature rows after the saved snapshot");
  EXPECT_EQ(bytes_of(db), before);
}

TEST_F(GpkgEdit, GeometriesAreFittedToTheColumnOrRefused) {
  auto [session, rows] = load();
  session.geometry_type = "LINESTRING";
  StoredForWrite fresh{std::nullopt, sqlite::SqlNull{}};
  auto two = encode_geometry_for_table(session, MultiLineString{{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}}, fresh);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().fmt(), "streets's LINESTRING column holds one part; a feature has several");
  auto pt = encode_geometry_for_table(session, Point{16.37, 48.2}, fresh);
  ASSERT_FALSE(pt);
  EXPECT_EQ(pt.error().fmt(), "streets's LINESTRING column can't hold this Point geometry");
  auto line = encode_geometry_for_table(session, MultiLineString{{{{16.37, 48.2}, {16.38, 48.21}}}}, fresh);
  ASSERT_TRUE(line);
  const auto& blob = std::get<sqlite::Blob>(*line).bytes;
  EXPECT_EQ(blob[3], 0x03);
  EXPECT_EQ(blob[41], 2);  // a LineString, not a MultiLineString
  // A stored geometry with heights is never overwritten.
  std::vector<uint8_t> z = {'G', 'P', 0, 0x01, 0xE6, 0x10, 0, 0, 1, 0xE9, 0x03, 0, 0};
  auto zm = encode_geometry_for_table(session, std::nullopt, StoredForWrite{7, sqlite::Blob{z}});
  ASSERT_FALSE(zm);
  EXPECT_EQ(zm.error().fmt(),
            "row 7: its geometry has Z or M values, which Tarnwick doesn't keep, so its geometry can't be saved (its "
            "attributes can)");
}

}  // namespace
}  // namespace tolvane::data::gpkg_edit
