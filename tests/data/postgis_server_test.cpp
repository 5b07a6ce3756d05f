// PostGIS reads against a real server (tests/support/pg_cluster.hpp); the
// expected values come from psql's own answers or from hand arithmetic.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <cmath>
#include <sstream>

#include <fmt/format.h>

#include "data/db/passwords.hpp"
#include "data/db/postgis/client.hpp"
#include "data/db/postgis/connection.hpp"
#include "data/db/postgis/table.hpp"
#include "data/db/refs.hpp"
#include "support/pg_cluster.hpp"

namespace tolvane::data::db::postgis {
namespace {

using testing::pg_cluster;

constexpr const char* kFixture = R"SQL(
CREATE SCHEMA "Zürich";
CREATE TABLE parcels (id bigserial PRIMARY KEY, name text, area_m2 numeric, zone int4, built date, public bool,
                      photo bytea, geom geometry(MultiPolygon, 2056));
CREATE INDEX parcels_gix ON parcels USING gist (geom);
INSERT INTO parcels (name, area_m2, zone, built, public, geom) VALUES
 ('Bürgli – Ost', 9600.5, 3, '1998-04-01', true, ST_GeomFromText('MULTIPOLYGON(((2683000 1247000,2683100 1247000,2683100 1247100,2683000 1247100,2683000 1247000),(2683040 1247040,2683060 1247040,2683060 1247060,2683040 1247060,2683040 1247040)))', 2056)),
 (NULL, NULL, NULL, NULL, NULL, ST_GeomFromText('MULTIPOLYGON(((2683200 1247000,2683300 1247000,2683300 1247100,2683200 1247000)),((2683400 1247000,2683500 1247000,2683500 1247100,2683400 1247000)))', 2056)),
 ('Seefeld', 1200, 2, '2010-01-01', false, ST_GeomFromText('MULTIPOLYGON(((2684000 1246000,2684050 1246000,2684050 1246050,2684000 1246000)))', 2056));
CREATE TABLE cities (name text, pop int8, geom geometry(Point, 4326), area geometry(Polygon, 4326));
INSERT INTO cities VALUES
 ('Zürich', 421878, 'SRID=4326;POINT(8.5417 47.3769)', 'SRID=4326;POLYGON((8.44 47.32,8.63 47.32,8.63 47.43,8.44 47.43,8.44 47.32))'),
 ('Genève', 203856, 'SRID=4326;POINT(6.1432 46.2044)', NULL),
 ('Lugano', 63185, 'SRID=4326;POINT(8.9511 46.0037)', NULL);
CREATE TABLE mixed (gid serial PRIMARY KEY, label text, geom geometry);
INSERT INTO mixed (label, geom) VALUES
 ('Empire State', 'SRID=2263;POINT(988212 211939)'),
 ('Broadway', 'SRID=2263;LINESTRING(987000 212000,988000 213000)'),
 ('elsewhere', 'SRID=4326;POINT(-73.98 40.75)');
CREATE TABLE nosrid (id int4 PRIMARY KEY, geom geometry);
INSERT INTO nosrid VALUES (1, 'POINT(988212 211939)');
CREATE VIEW big_parcels AS SELECT name, area_m2, geom FROM parcels WHERE area_m2 > 1000;
CREATE TABLE "Zürich"."Bäume ""alt""" (baum_id int4 PRIMARY KEY, art text, geom geometry(Point, 2056));
INSERT INTO "Zürich"."Bäume ""alt""" VALUES (7, 'Linde', 'SRID=2056;POINT(2683500 1247500)');
CREATE TABLE tracks (id int4 PRIMARY KEY, g geography(LineString, 4326));
INSERT INTO tracks VALUES (1, 'SRID=4326;LINESTRING(8.5 47.3,8.6 47.4)');
CREATE TABLE grid AS SELECT i AS n, ST_SetSRID(ST_MakePoint(7 + (i % 40) * 0.05, 46 + (i / 40) * 0.05), 4326)::geometry(Point, 4326) AS geom
  FROM generate_series(0, 999) i;
CREATE TABLE wells (id int4 PRIMARY KEY, geom geometry(PointZ, 2056));
INSERT INTO wells VALUES (1, 'SRID=2056;POINT(2683000 1247000 412.5)');
GRANT USAGE ON SCHEMA "Zürich" TO tolv;
GRANT SELECT ON ALL TABLES IN SCHEMA public, "Zürich" TO tolv;
CREATE DATABASE plain;
)SQL";

// The fixture database, loaded once per test program.
const testing::PgCluster& server() {
  auto& c = pg_cluster();
  static bool loaded = [&] {
    if (!c.running) return false;
    std::string out;
    bool ok = c.psql(testing::kPgDatabase, kFixture, &out);
    if (!ok) ADD_FAILURE() << "loading the fixture failed: " << out;
    return ok;
  }();
  EXPECT_TRUE(c.running) << c.error;
  EXPECT_TRUE(loaded);
  return c;
}

// The address with its password typed, as a command gives it.
std::string typed_address(const testing::PgCluster& c, const std::string& database = testing::kPgDatabase) {
  return "postgres:" + c.conninfo(database) + " password='" + testing::kPgPassword + "'";
}

SharedConnection connected(const testing::PgCluster& c) {
  DatabaseRef ref = resolve_connection(typed_address(c));
  auto conn = connect(ref.address, false, false);
  if (!conn) ADD_FAILURE() << conn.error().fmt();
  return conn ? *conn : nullptr;
}

std::string psql_value(const testing::PgCluster& c, const std::string& sql) {
  std::string out;
  EXPECT_TRUE(c.psql(testing::kPgDatabase, sql, &out)) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

PostgisTableSource opened(const SharedConnection& conn, std::string_view label, uint8_t kind = 255,
                          std::optional<std::string> crs = std::nullopt) {
  auto column = find_table(*conn, label);
  EXPECT_TRUE(column) << (column ? "" : column.error().fmt());
  auto source = open_table(conn, *column, kind, crs);
  EXPECT_TRUE(source) << (source ? "" : source.error().fmt());
  return source ? *source : PostgisTableSource{};
}

TEST(PostgisServer, CatalogueListsEveryColumnWithSharedFlagsAndKinds) {
  const auto& c = server();
  ASSERT_TRUE(c.running);
  auto conn = connected(c);
  ASSERT_TRUE(conn);
  auto tables = list_spatial_tables(*conn);
  ASSERT_TRUE(tables) << tables.error().fmt();
  std::vector<std::string> labels;
  for (const auto& t : *tables) labels.push_back(table_label(t));
  auto has = [&](std::string_view l) { return std::find(labels.begin(), labels.end(), l) != labels.end(); };
  for (std::string_view l : {"Zürich.Bäume \"alt\"", "cities:area", "cities:geom", "grid", "mixed", "nosrid",
                             "parcels", "tracks", "wells", "big_parcels"})
    EXPECT_TRUE(has(l)) << l;
  auto tracks = find_table(*conn, "TRACKS");
  ASSERT_TRUE(tracks);
  EXPECT_TRUE(tracks->geography);
  EXPECT_FALSE(tracks->shared);
  EXPECT_TRUE(find_table(*conn, "cities:AREA")->shared);
  auto missing = find_table(*conn, "roads");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().fmt(), "no table 'roads' with a geometry column");

  auto mixed = find_table(*conn, "mixed");
  EXPECT_EQ(column_dimensions(*conn, *mixed).value(), (std::vector<uint8_t>{0, 1}));
  auto nosrid = find_table(*conn, "nosrid");
  EXPECT_EQ(column_dimensions(*conn, *nosrid).value(), (std::vector<uint8_t>{0}));
  SpatialColumn not_there{"public", "nowhere", "geom", "POLYGON", 0, false, false};
  EXPECT_EQ(column_dimensions(*conn, not_there).value(), (std::vector<uint8_t>{2}));  // no query asked

  // A database without PostGIS says so.
  DatabaseRef plain = resolve_connection(typed_address(c, "plain"));
  auto plain_conn = connect(plain.address, false, false);
  ASSERT_TRUE(plain_conn) << plain_conn.error().fmt();
  auto none = list_spatial_tables(**plain_conn);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().fmt(), "the database has no PostGIS (CREATE EXTENSION postgis adds it)");
}

TEST(PostgisServer, LoginsSessionsAndTheirFailures) {
  const auto& c = server();
  ASSERT_TRUE(c.running);
  clear_session_passwords();
  // A wrong password and a missing one are the login form of the error.
  DatabaseRef wrong = resolve_connection("postgres:" + c.conninfo() + " password=nope");
  auto refused = connect(wrong.address, false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DataError::Kind::Auth);
  EXPECT_NE(refused.error().fmt().find("password authentication failed"), std::string::npos) << refused.error().fmt();
  clear_session_passwords();
  auto missing = connect(c.conninfo(), false, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DataError::Kind::Auth) << missing.error().fmt();
  EXPECT_EQ(missing.error().fmt(), "no password was given for user \"tolv\"");
  // PGPASSWORD counts only where the caller allows the environment.
  setenv("PGPASSWORD", testing::kPgPassword, 1);
  EXPECT_FALSE(connect(c.conninfo(), false, false));
  auto from_env = connect(c.conninfo(), true, false);
  unsetenv("PGPASSWORD");
  ASSERT_TRUE(from_env) << from_env.error().fmt();
  // A server that isn't there is the plain form.
  uint16_t closed = testing::PgCluster::free_port();
  auto down = connect("host=127.0.0.1 port=" + std::to_string(closed) + " dbname=gis user=tolv sslmode=disable", false,
                      false);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, DataError::Kind::Message);
  // The password never shows, even where the server quotes it.
  DatabaseRef quoting = resolve_connection("postgres:host=127.0.0.1 port=" + std::to_string(c.port) +
                                           " dbname=gis user=zz_geheim sslmode=disable password=zz_geheim");
  auto masked = connect(quoting.address, false, false);
  ASSERT_FALSE(masked);
  EXPECT_EQ(masked.error().fmt().find("zz_geheim"), std::string::npos) << masked.error().fmt();
  EXPECT_NE(masked.error().fmt().find("********"), std::string::npos) << masked.error().fmt();

  // Shared connections by address, password and write permission.
  auto conn = connected(c);
  DatabaseRef ref = resolve_connection(typed_address(c));
  EXPECT_EQ(connect(ref.address, false, false).value(), conn);
  auto writing = connect(ref.address, false, true);
  ASSERT_TRUE(writing);
  EXPECT_NE(*writing, conn);

  // Read-only sessions refuse writes.
  auto insert = conn->run([](PGconn* pg) -> std::expected<void, PgError> {
    auto r = exec(pg, "INSERT INTO wells VALUES (2, 'SRID=2056;POINT(2683000 1247000 400)')");
    if (!r) return std::unexpected(r.error());
    return {};
  });
  ASSERT_FALSE(insert);
  EXPECT_EQ(insert.error().fmt(), "cannot execute INSERT in a read-only transaction");

  // A session the server ended is replaced on the next operation.
  std::string pid_text;
  ASSERT_TRUE(conn->run([&](PGconn* pg) -> std::expected<void, PgError> {
    pid_text = std::to_string(PQbackendPID(pg));
    return {};
  }));
  psql_value(c, "SELECT pg_terminate_backend(" + pid_text + ");");
  auto again = list_spatial_tables(*conn);
  EXPECT_TRUE(again) << again.error().fmt();
}

TEST(PostgisServer, TableSourceFieldsKeysCrsCountsExtentAndNotes) {
  const auto& c = server();
  ASSERT_TRUE(c.running);
  auto conn = connected(c);
  ASSERT_TRUE(conn);
  auto parcels = opened(conn, "PARCELS");
  EXPECT_EQ(parcels.label, "parcels");
  EXPECT_EQ(parcels.crs, "EPSG:2056");
  EXPECT_EQ(parcels.format, "PostGIS");
  EXPECT_EQ(parcels.key_column, "id");
  EXPECT_EQ(parcels.select_items.front(), "\"id\"::int8");
  EXPECT_TRUE(parcels.has_spatial_index);
  EXPECT_EQ(parcels.count, 3u);
  EXPECT_EQ(parcels.geometry_kind, GeometryKind::Polygon);
  EXPECT_TRUE(parcels.notes.empty()) << parcels.notes.front();
  std::vector<std::pair<std::string, FieldType>> fields;
  for (const auto& f : parcels.fields) fields.emplace_back(f.name, f.ty);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, FieldType>>{{"id", FieldType::Integer},
                                                                    {"name", FieldType::Text},
                                                                    {"area_m2", FieldType::Double},
                                                                    {"zone", FieldType::Integer},
                                                                    {"built", FieldType::Text},
                                                                    {"public", FieldType::Boolean}}));
  // The extent bounds what the server makes of the rows in longitude/latitude.
  std::istringstream ext(psql_value(
      c, "SELECT ST_XMin(b)||' '||ST_YMin(b)||' '||ST_XMax(b)||' '||ST_YMax(b) FROM (SELECT ST_Extent(ST_Transform(geom, 4326)) b FROM parcels) s;"));
  double e[4];
  ext >> e[0] >> e[1] >> e[2] >> e[3];
  // The box of the native box's edges holds the rows' own box, within the
  // few metres the grid's rotation against the meridians adds.
  EXPECT_LE(parcels.extent.min_x, e[0] + 1e-9);
  EXPECT_LE(parcels.extent.min_y, e[1] + 1e-9);
  EXPECT_GE(parcels.extent.max_x, e[2] - 1e-9);
  EXPECT_GE(parcels.extent.max_y, e[3] - 1e-9);
  EXPECT_NEAR(parcels.extent.min_x, e[0], 5e-4);
  EXPECT_NEAR(parcels.extent.min_y, e[1], 5e-4);
  EXPECT_NEAR(parcels.extent.max_x, e[2], 5e-4);
  EXPECT_NEAR(parcels.extent.max_y, e[3], 5e-4);

  struct NoteCase {
    std::string_view label;
    uint8_t kind;
    std::optional<std::string> crs;
    std::string crs_text;
    GeometryKind shown;
    std::vector<std::string> notes;
  } cases[] = {
      {"big_parcels", 255, std::nullopt, "EPSG:2056", GeometryKind::Polygon,
       {"a view or partitioned table without a single-column key: its features are numbered as read, so their ids "
        "can change from one read to the next"}},
      {"grid", 255, std::nullopt, "EPSG:4326", GeometryKind::Point,
       {"no single-column integer key: features are numbered by their place in the table, which changes when rows "
        "are updated"}},
      {"mixed", 1, std::nullopt, "EPSG:2263", GeometryKind::Polyline,
       {"the column doesn't fix a coordinate system: rows in one other than EPSG:2263 are left out"}},
      {"mixed", 255, std::string("EPSG:4326"), "EPSG:2263", GeometryKind::Table,
       {"the column doesn't fix a coordinate system: rows in one other than EPSG:2263 are left out"}},
      {"nosrid", 255, std::string(" EPSG:2263 "), "EPSG:2263", GeometryKind::Table, {}},
      {"nosrid", 255, std::string("  "), "EPSG:4326", GeometryKind::Table,
       {"the geometry doesn't say its coordinate system; read as longitude/latitude (add it again with \"crs\", such "
        "as EPSG:2263)"}},
      {"wells", 255, std::nullopt, "EPSG:2056", GeometryKind::Point,
       {"its Z or M values (heights or measures) were dropped: Tarnwick keeps x and y only, so exports won't have "
        "them"}},
  };
  for (const auto& k : cases) {
    auto s = opened(conn, k.label, k.kind, k.crs);
    EXPECT_EQ(s.crs, k.crs_text) << k.label;
    EXPECT_EQ(s.geometry_kind, k.shown) << k.label;
    EXPECT_EQ(s.notes, k.notes) << k.label;
  }
  auto mixed_lines = opened(conn, "mixed", 1);
  EXPECT_EQ(mixed_lines.count, 1u);  // the Broadway line alone
  EXPECT_EQ(feature_condition(mixed_lines, true),
            "\"geom\" IS NOT NULL AND NOT ST_IsEmpty(\"geom\") AND ST_SRID(\"geom\") = 2263 AND \"geom\" && "
            "ST_MakeEnvelope($1, $2, $3, $4, 2263) AND ST_Dimension(\"geom\") IN (1)");
  auto tracks = opened(conn, "tracks");
  EXPECT_EQ(feature_condition(tracks, true),
            "\"g\"::geometry IS NOT NULL AND NOT ST_IsEmpty(\"g\"::geometry) AND \"g\" && ST_MakeEnvelope($1, $2, $3, "
            "$4, 4326)::geography");
  for (std::string_view bad : {"bogus", "+proj=ortho +lat_0=47 +lon_0=8"}) {
    auto column = find_table(*conn, "nosrid");
    auto refused = open_table(conn, *column, 255, std::string(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().fmt(), fmt::format("'{}': give the coordinate system as EPSG:<code>", bad));
  }
  auto trees = opened(conn, "zürich.bäume \"alt\"");
  EXPECT_EQ(trees.label, "Zürich.Bäume \"alt\"");
  EXPECT_EQ(trees.count, 1u);
}

TEST(PostgisServer, ViewReadsDecodeRowsAndThinOnTheServer) {
  const auto& c = server();
  ASSERT_TRUE(c.running);
  auto conn = connected(c);
  ASSERT_TRUE(conn);
  auto parcels = opened(conn, "parcels");
  auto all = read_view(parcels, ViewRequest{std::nullopt, 100});
  ASSERT_TRUE(all) << all.error().fmt();
  ASSERT_EQ(all->features.size(), 3u);
  EXPECT_TRUE(all->complete);
  EXPECT_EQ(all->total, 3u);
  const auto& first = all->features[0];
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(first.attrs[1], Value(std::string("Bürgli – Ost")));
  EXPECT_EQ(first.attrs[2], Value(9600.5));
  EXPECT_EQ(first.attrs[3], Value(int64_t{3}));
  EXPECT_EQ(first.attrs[4], Value(std::string("1998-04-01")));
  EXPECT_EQ(first.attrs[5], Value(true));
  const auto& poly = std::get<MultiPolygon>(*first.geometry);
  ASSERT_EQ(poly.polygons.size(), 1u);
  ASSERT_EQ(poly.polygons[0].size(), 2u);  // the hole kept
  std::istringstream corner(psql_value(
      c, "SELECT to_char(ST_X(p), 'FM990.000000000000')||' '||to_char(ST_Y(p), 'FM990.000000000000') FROM (SELECT "
         "ST_Transform(ST_PointN(ST_InteriorRingN(ST_GeometryN(geom, 1), 1), 3), 4326) p FROM parcels WHERE id = 1) s;"));
  double x, y;
  corner >> x >> y;
  EXPECT_NEAR(poly.polygons[0][1][2].x, x, 1e-11);
  EXPECT_NEAR(poly.polygons[0][1][2].y, y, 1e-11);
  const auto& empty_row = all->features[1];
  EXPECT_EQ(std::get<MultiPolygon>(*empty_row.geometry).polygons.size(), 2u);
  for (size_t i = 1; i < empty_row.attrs.size(); ++i) EXPECT_EQ(empty_row.attrs[i], Value()) << i;

  // A box: the server picks the rows, the client keeps those whose box meets it.
  auto boxed = read_view(parcels, ViewRequest{geom::Extent{8.55, 47.38, 8.5535, 47.3825}, 100});
  ASSERT_TRUE(boxed) << boxed.error().fmt();
  std::string in_box = psql_value(
      c, "SELECT string_agg(id::text, ',' ORDER BY id) FROM parcels WHERE ST_Transform(geom, 4326) && "
         "ST_MakeEnvelope(8.55, 47.38, 8.5535, 47.3825, 4326);");
  std::string ours;
  for (const auto& f : boxed->features) ours += (ours.empty() ? "" : ",") + std::to_string(f.id);
  EXPECT_EQ(ours, in_box);

  auto grid = opened(conn, "grid");
  struct Thin {
    uint64_t limit;
    size_t features;
    bool complete;
  } thins[] = {{128, 125, false}, {500, 500, false}, {2000, 1000, true}, {0, 0, false}};
  for (const auto& t : thins) {
    auto r = read_view(grid, ViewRequest{std::nullopt, t.limit});
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->features.size(), t.features) << t.limit;
    EXPECT_EQ(r->complete, t.complete) << t.limit;
    EXPECT_EQ(r->total, t.limit == 0 ? 0u : 1000u);
  }
  // Every 8th of the 1000 matching rows: n = 0, 8, 16 ... in the server's order.
  auto sampled = read_view(grid, ViewRequest{std::nullopt, 128});
  EXPECT_EQ(sampled->features[1].attrs[0], Value(int64_t{8}));
  auto cell = read_view(grid, ViewRequest{geom::Extent{7.0, 46.0, 7.1, 46.1}, 1000});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->features.size(), 9u);  // 3 × 3 points of the 0.05° grid, edges touching

  auto tracks = opened(conn, "tracks");
  auto line = read_view(tracks, ViewRequest{geom::Extent{8.0, 47.0, 9.0, 48.0}, 10});
  ASSERT_TRUE(line) << line.error().fmt();
  ASSERT_EQ(line->features.size(), 1u);
  EXPECT_EQ(std::get<MultiLineString>(*line->features[0].geometry).lines[0][1], (Point{8.6, 47.4}));
}

TEST(PostgisParams, GeometryParameterExpressions) {
  PostgisTableSource s;
  s.table = SpatialColumn{"public", "p", "geom", "MULTIPOLYGON", 2263, false, false};
  s.srid = s.filter_srid = 2263;
  EXPECT_EQ(geometry_param_sql(s, 3, 2), "ST_Multi(ST_Transform(ST_SetSRID(ST_GeomFromWKB($3::bytea), 4326), 2263))");
  s.table.type_name = "POINTM";
  s.srid = s.filter_srid = 4326;
  EXPECT_EQ(geometry_param_sql(s, 1, 3),
            "ST_Force3DM((SELECT CASE WHEN ST_NumGeometries(g) = 1 THEN ST_GeometryN(g, 1) ELSE g END FROM (SELECT "
            "ST_SetSRID(ST_GeomFromWKB($1::bytea), 4326) AS g) s))");
  s.table.type_name = "MULTILINESTRINGZ";
  s.srid = 2263;
  s.filter_srid = 0;
  EXPECT_EQ(geometry_param_sql(s, 2, 4),
            "ST_Force4D(ST_Multi(ST_SetSRID(ST_Transform(ST_SetSRID(ST_GeomFromWKB($2::bytea), 4326), 2263), 0)))");
  s.table = SpatialColumn{"public", "t", "g", "GEOMETRY", 4326, true, false};
  s.srid = s.filter_srid = 4326;
  EXPECT_EQ(geometry_param_sql(s, 1, 2), "(ST_SetSRID(ST_GeomFromWKB($1::bytea), 4326))::geography");
}

}  // namespace
}  // namespace tolvane::data::db::postgis
