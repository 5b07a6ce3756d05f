// PostGIS tables added as layers, saved in a project without their password,
// and opened again; the server is the tests' own (tests/support/pg_cluster.hpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "data/db/passwords.hpp"
#include "data/secrets/secret_store.hpp"
#include "engine/connections/validate.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "memory_secret_store.hpp"
#include "support/pg_cluster.hpp"

namespace postgis_layers_test {

using namespace tolvane::engine;
using nlohmann::json;
using tolvane::testing::pg_cluster;
namespace fs = std::filesystem;

constexpr const char* kFixture = R"SQL(
CREATE TABLE parcels (id bigserial PRIMARY KEY, name text, area_m2 numeric, geom geometry(MultiPolygon, 2056));
INSERT INTO parcels (name, area_m2, geom) VALUES
 ('Bürgli – Ost', 9600.5, ST_GeomFromText('MULTIPOLYGON(((2683000 1247000,2683100 1247000,2683100 1247100,2683000 1247100,2683000 1247000),(2683040 1247040,2683060 1247040,2683060 1247060,2683040 1247060,2683040 1247040)))', 2056)),
 (NULL, NULL, ST_GeomFromText('MULTIPOLYGON(((2683200 1247000,2683300 1247000,2683300 1247100,2683200 1247000)),((2683400 1247000,2683500 1247000,2683500 1247100,2683400 1247000)))', 2056)),
 ('Seefeld', 1200, ST_GeomFromText('MULTIPOLYGON(((2684000 1246000,2684050 1246000,2684050 1246050,2684000 1246000)))', 2056));
CREATE TABLE cities (name text, geom geometry(Point, 4326), area geometry(Polygon, 4326));
INSERT INTO cities VALUES ('Zürich', 'SRID=4326;POINT(8.5417 47.3769)', NULL), ('Genève', 'SRID=4326;POINT(6.1432 46.2044)', NULL);
CREATE TABLE mixed (gid serial PRIMARY KEY, label text, geom geometry);
INSERT INTO mixed (label, geom) VALUES
 ('Empire State', 'SRID=2263;POINT(988212 211939)'),
 ('Broadway', 'SRID=2263;LINESTRING(987000 212000,988000 213000)');
CREATE TABLE nothing_yet (id int4 PRIMARY KEY, geom geometry(Point, 4326));
GRANT SELECT ON ALL TABLES IN SCHEMA public TO tolv;
)SQL";

const tolvane::testing::PgCluster& server() {
  auto& c = pg_cluster();
  static bool loaded = [&] {
    if (!c.running) return false;
    std::string out;
    bool ok = c.psql(tolvane::testing::kPgDatabase, kFixture, &out);
    if (!ok) ADD_FAILURE() << "loading the fixture failed: " << out;
    return ok;
  }();
  EXPECT_TRUE(c.running) << c.error;
  EXPECT_TRUE(loaded);
  return c;
}

std::string database_text(const tolvane::testing::PgCluster& c) { return "postgres:" + c.conninfo(); }

// The text of a project whose "parcels" layer is read in place from the database,
// added with the password typed in; empty when the layer can't be added.
std::string project_reading_parcels(const std::string& address) {
  Session s(Project::create("Zürich"));
  auto added = s.run("layer.addDatabase", {{"database", address},
                                           {"password", tolvane::testing::kPgPassword},
                                           {"layer", "parcels"},
                                           {"stream", true}});
  EXPECT_TRUE(added) << (added ? "" : added.error());
  return added ? project::serialize(s.project) : std::string();
}

const tolvane::map::Layer* layer_named(const Session& s, std::string_view name) {
  for (const auto& l : s.active_map().layers)
    if (l.name == name) return &l;
  return nullptr;
}

bool has_notice(const Session& s, std::string_view text) {
  for (const auto& n : s.notices)
    if (n.text == text) return true;
  return false;
}

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tolvane-pg-project-" + std::to_string(getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

TEST(PostgisLayers, ListsAndAddsTablesOnePerGeometryKind) {
  const auto& c = server();
  ASSERT_TRUE(c.running);
  tolvane::data::db::clear_session_passwords();
  Session s(Project::create("Untitled"));
  auto refused = s.run("info.databaseTables", {{"database", database_text(c)}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "gis: no password was given for user \"tolv\"");
  EXPECT_EQ(s.run("info.databaseTables", json::object()).error(), "database is required");

  auto listed = s.run("info.databaseTables", {{"database", database_text(c)}, {"password", tolvane::testing::kPgPassword}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, json::parse(R"({"count":5,"layers":["cities:area","cities:geom","mixed","nothing_yet","parcels"]})"));

  // The password is kept for the session: the next command needs none.
  auto mixed = s.run("layer.addDatabase",
                     {{"database", database_text(c)}, {"layer", "mixed"}, {"name", "unused"}, {"stream", true}});
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ((*mixed)["layers"].size(), 2u);
  ASSERT_TRUE(layer_named(s, "mixed (points)"));
  ASSERT_TRUE(layer_named(s, "mixed (lines)"));
  EXPECT_EQ(layer_named(s, "mixed (lines)")->source->postgis->family, 1);

  auto empty = s.run("layer.addDatabase", {{"database", database_text(c)}, {"layer", "nothing_yet"}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "gis: the table is empty");
  auto missing = s.run("layer.addDatabase", {{"database", database_text(c)}, {"layer", "roads"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "gis: no table 'roads' with a geometry column");

  // The whole database: every table with rows, the empty one told apart.
  Session all(Project::create("Untitled"));
  auto added = all.run("layer.addDatabase", {{"database", database_text(c)}, {"stream", true}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ((*added)["features"], 2 + 2 + 3);  // cities:geom, mixed (points + lines), parcels
  EXPECT_TRUE((*added)["streamed"].get<bool>());
  EXPECT_TRUE(has_notice(all, "gis: 2 empty tables were left out"));  // cities:area is all NULL
  tolvane::data::db::clear_session_passwords();
}

// A database kept in Latin-1 sends its text as UTF-8, so place names keep their letters.
TEST(PostgisLayers, TextOfALatin1DatabaseKeepsItsLetters) {
  const auto& c = server();
  ASSERT_TRUE(c.running);
  std::string out;
  ASSERT_TRUE(c.psql("postgres",
                     "DROP DATABASE IF EXISTS karten_latin1;\n"
                     "CREATE DATABASE karten_latin1 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0 OWNER tolv;\n",
                     &out))
      << out;
  ASSERT_TRUE(c.psql("karten_latin1",
                     "SET client_encoding = 'UTF8';\n"
                     "CREATE EXTENSION postgis;\n"
                     "CREATE TABLE orte (id serial PRIMARY KEY, name text, geom geometry(Point, 4326));\n"
                     "INSERT INTO orte (name, geom) VALUES ('Zürich', 'SRID=4326;POINT(8.5417 47.3769)'),"
                     " ('Genève', 'SRID=4326;POINT(6.1432 46.2044)'), ('Neuchâtel', 'SRID=4326;POINT(6.9293 46.9900)');\n"
                     "ALTER TABLE orte OWNER TO tolv;\n",
                     &out))
      << out;
  std::string stored;
  ASSERT_TRUE(c.psql("karten_latin1", "SELECT octet_length(convert_to(name, 'LATIN1')) FROM orte WHERE id = 1;", &stored));
  EXPECT_EQ(stored.substr(0, stored.find_first_of("\r\n")), "6");  // one byte for the ü: kept as Latin-1

  tolvane::data::db::clear_session_passwords();
  Session s(Project::create("Untitled"));
  auto added = s.run("layer.addDatabase", {{"database", "postgres:" + c.conninfo("karten_latin1")},
                                           {"password", tolvane::testing::kPgPassword},
                                           {"layer", "orte"}});
  ASSERT_TRUE(added) << added.error();
  const auto* l = layer_named(s, "orte");
  ASSERT_TRUE(l);
  std::vector<std::string> names;
  const size_t name_field = l->dataset.fields[0].name == "name" ? 0 : 1;
  for (const auto& f : l->dataset.features())
    if (const std::string* t = f.attrs.at(name_field).as_text()) names.push_back(*t);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Genève", "Neuchâtel", "Zürich"}));
  tolvane::data::db::clear_session_passwords();
}

TEST(PostgisLayers, ProjectKeepsTheAddressWithoutPasswordAndReadsTheTableAgain) {
  const auto& c = server();
  ASSERT_TRUE(c.running);
  tolvane::data::db::clear_session_passwords();
  TempDir dir;
  const std::string file = (dir.path / "zurich.tolv").string();
  {
    Session s(Project::create("Zürich"));
    // A password written into the address is taken out like a "password" parameter.
    std::string url = "postgresql://tolv:Gr%C3%BCezi%3Ap%40ss%20w%2Frd@127.0.0.1:" + std::to_string(c.port) +
                      "/gis?sslmode=disable";
    auto added = s.run("layer.addDatabase",
                       {{"database", url}, {"layer", "parcels"}, {"name", "Parzellen"}, {"stream", true}});
    ASSERT_TRUE(added) << added.error();
    ASSERT_TRUE(s.run("project.saveAs", {{"path", file}}));
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("Grüezi"), std::string::npos);
  EXPECT_EQ(text.str().find("Gr%C3%BCezi"), std::string::npos);
  EXPECT_NE(text.str().find("postgresql://tolv@127.0.0.1:" + std::to_string(c.port) + "/gis?sslmode=disable"),
            std::string::npos);

  // Opened again in this run: the typed password is still in memory.
  Session again(Project::create("Untitled"));
  ASSERT_TRUE(again.run("project.open", {{"path", file}}));
  const auto* l = layer_named(again, "Parzellen");
  ASSERT_TRUE(l && l->source);
  ASSERT_TRUE(l->source->source) << l->source->error.value_or("");
  EXPECT_EQ(l->source->source->header().total, 3u);
  ASSERT_TRUE(again.run("layer.loadAll", {{"layer", "Parzellen"}}));
  l = layer_named(again, "Parzellen");
  ASSERT_EQ(l->dataset.size(), 3u);
  const auto& poly = std::get<tolvane::data::MultiPolygon>(*l->dataset.features()[0].geometry);
  ASSERT_EQ(poly.polygons[0].size(), 2u);  // the courtyard hole
  std::string corner;
  ASSERT_TRUE(c.psql(tolvane::testing::kPgDatabase,
                     "SELECT to_char(ST_X(p), 'FM990.000000000000')||' '||to_char(ST_Y(p), 'FM990.000000000000') "
                     "FROM (SELECT ST_Transform(ST_PointN(ST_ExteriorRing(ST_GeometryN(geom, 1)), 2), 4326) p FROM "
                     "parcels WHERE id = 1) s;",
                     &corner));
  std::istringstream xy(corner);
  double x, y;
  xy >> x >> y;
  EXPECT_NEAR(poly.polygons[0][0][1].x, x, 1e-11);
  EXPECT_NEAR(poly.polygons[0][0][1].y, y, 1e-11);

  // A new run without the password: the project opens, the layer says what it needs.
  tolvane::data::db::clear_session_passwords();
  Session later(Project::create("Untitled"));
  ASSERT_TRUE(later.run("project.open", {{"path", file}}));
  l = layer_named(later, "Parzellen");
  ASSERT_TRUE(l && l->source);
  EXPECT_FALSE(l->source->source);
  const std::string need =
      "no password was given for user \"tolv\" (connect again with Home \u203a Add \u203a Add Data \u203a Database\u2026, "
      "giving its password)";
  EXPECT_EQ(l->source->error, need);
  EXPECT_TRUE(l->source->needs_connection);
  EXPECT_TRUE(has_notice(later, "Parzellen: " + need));

  // The server gone: the same advice, with the client's own reason.
  c.psql("postgres", "SELECT 1;");
  std::string moved = text.str();
  const std::string port = std::to_string(c.port);
  const std::string closed = std::to_string(tolvane::testing::PgCluster::free_port());
  for (size_t at = moved.find(":" + port + "/"); at != std::string::npos; at = moved.find(":" + port + "/", at + 1))
    moved.replace(at + 1, port.size(), closed);
  Session down(Project::create("Untitled"));
  ASSERT_TRUE(down.run("project.openText", {{"text", moved}}));
  l = layer_named(down, "Parzellen");
  ASSERT_TRUE(l && l->source && l->source->error);
  EXPECT_NE(l->source->error->find("Connection refused"), std::string::npos) << *l->source->error;
  EXPECT_TRUE(l->source->error->ends_with("giving its password)"));
  EXPECT_TRUE(l->source->needs_connection);
}

using KeptSecrets = tolvane::testing::MemorySecretStore;

TEST(PostgisLayers, SavedConnectionsRelinkTheLayersOfAnOpenedProject) {
  const auto& c = server();
  ASSERT_TRUE(c.running);
  tolvane::data::db::clear_session_passwords();
  const std::string address = database_text(c);
  const std::string project_text = project_reading_parcels(address);
  ASSERT_FALSE(project_text.empty());
  ASSERT_EQ(project_text.find("Grüezi"), std::string::npos);
  auto mem = std::make_shared<KeptSecrets>();
  // The saved connections of an earlier run: their passwords only in the secret store.
  auto session_with = [&](std::vector<std::pair<std::string, std::string>> saved) {
    tolvane::data::db::clear_session_passwords();
    ConnectionStore earlier;
    earlier.set_secret_store(mem);
    for (const auto& [name, password] : saved) {
      Connection k;
      k.kind = "postgres";
      k.name = name;
      k.address = address;
      auto added = earlier.add(k, true);
      EXPECT_TRUE(added) << added.error();
      if (!password.empty()) {
        EXPECT_TRUE(earlier.save_password(added->connection, password));
        earlier.set_remembered(added->connection.id, true);
      }
    }
    auto s = std::make_unique<Session>(Project::create("Untitled"));
    s->connections.connections = earlier.connections;
    s->connections.next_id = earlier.next_id;
    s->connections.set_secret_store(mem);
    s->connections.saved_secrets_enabled = true;
    return s;
  };
  auto notices = [](const Session& s) {
    std::string all;
    for (const auto& n : s.notices) all += n.text + "\n";
    return all;
  };

  // One remembered connection: its password is put in force and the layer opens.
  auto good = session_with({{"Zürich GIS", tolvane::testing::kPgPassword}});
  ASSERT_TRUE(good->run("project.openText", {{"text", project_text}}));
  const auto* l = layer_named(*good, "parcels");
  ASSERT_TRUE(l && l->source);
  EXPECT_TRUE(l->source->source) << l->source->error.value_or("");
  EXPECT_TRUE(has_notice(*good, "1 layer(s) from the connection 'Zürich GIS' opened again"));
  EXPECT_TRUE(good->connections.login_requests().empty());

  // A remembered password the server refuses: not tried again, a login request instead.
  auto wrong = session_with({{"Zürich GIS", "falsch"}});
  ASSERT_TRUE(wrong->run("project.openText", {{"text", project_text}}));
  l = layer_named(*wrong, "parcels");
  EXPECT_FALSE(l->source->source);
  EXPECT_TRUE(l->source->needs_connection);
  EXPECT_TRUE(wrong->connections.is_refused("c1")) << notices(*wrong);
  ASSERT_EQ(wrong->connections.login_requests().size(), 1u);
  EXPECT_TRUE(wrong->connections.login_requests()[0].needs_password);
  EXPECT_EQ(wrong->connections.login_requests()[0].candidates, std::vector<std::string>{"c1"});
  bool told = false;
  for (const auto& n : wrong->notices)
    told |= n.text.starts_with("1 layer(s) from the connection 'Zürich GIS' still can't be read: ") &&
            n.text.find("falsch") == std::string::npos;
  EXPECT_TRUE(told);

  // A connection without a remembered password: the user is told which one to log in with.
  auto plain = session_with({{"Zürich GIS", ""}});
  ASSERT_TRUE(plain->run("project.openText", {{"text", project_text}}));
  EXPECT_TRUE(has_notice(*plain,
                         "1 layer(s) read the database of the connection 'Zürich GIS' and need its password: right-click "
                         "the connection in Data Sources › Connections, or one of the layers, and choose Log In…"))
      << notices(*plain);

  // Two remembered connections of one database: no password is tried, the user chooses.
  auto two = session_with({{"Zürich GIS", tolvane::testing::kPgPassword}, {"Kataster", tolvane::testing::kPgPassword}});
  ASSERT_TRUE(two->run("project.openText", {{"text", project_text}}));
  EXPECT_FALSE(layer_named(*two, "parcels")->source->source);
  ASSERT_EQ(two->connections.login_requests().size(), 1u);
  EXPECT_EQ(two->connections.login_requests()[0].candidates, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_FALSE(two->connections.login_requests()[0].needs_password);
  EXPECT_TRUE(has_notice(*two, "1 layer(s) need an explicit connection choice: c1, c2. Use connection.login {id}."));
  tolvane::data::db::clear_session_passwords();
}

// A saved connection's login stays in force when opening another project fails:
// the in-place layers of the project still open are read on, and more of the
// database's tables are added without asking for the password again.
TEST(PostgisLayers, SavedConnectionLoginsOutliveAProjectThatFailsToOpen) {
  const auto& c = server();
  ASSERT_TRUE(c.running);
  tolvane::data::db::clear_session_passwords();
  const std::string address = database_text(c);
  const std::string project_text = project_reading_parcels(address);
  ASSERT_FALSE(project_text.empty());
  struct FailingOpen {
    const char* command;
    json params;
  };
  const FailingOpen failing[] = {
      {"project.openText", {{"text", R"({"name": "kaputt", "maps": [)"}}},
      {"project.open", {{"path", (fs::temp_directory_path() / "tolvane-pg-fehlt" / "weg.tolv").string()}}},
  };
  for (bool remembered : {true, false})
    for (const auto& bad : failing) {
      SCOPED_TRACE(std::string(remembered ? "remembered, " : "typed for the connection, ") + bad.command);
      tolvane::data::db::clear_session_passwords();
      Session s(Project::create("Untitled"));
      Connection k;
      k.kind = "postgres";
      k.name = "Zürich GIS";
      k.address = address;
      auto added = s.connections.add(k, true);
      ASSERT_TRUE(added) << added.error();
      const std::string id = added->connection.id;
      if (remembered) {
        auto store = std::make_shared<tolvane::testing::MemorySecretStore>();
        s.connections.set_secret_store(store);
        s.connections.saved_secrets_enabled = true;
        ASSERT_TRUE(s.connections.save_password(added->connection, tolvane::testing::kPgPassword));
        s.connections.set_remembered(id, true);
        s.connections.forget_cached_password(id);  // read from the store when the project opens
      } else {
        // Typed at a log-in to this connection, which the user chose for its database.
        s.connections.set_session_password(id, tolvane::testing::kPgPassword);
        const auto database = connections::resolve_database(address);
        ASSERT_TRUE(database);
        s.connections.select_for_database(database->kind, database->identity, id);
      }
      ASSERT_TRUE(s.run("project.openText", {{"text", project_text}}));
      ASSERT_TRUE(layer_named(s, "parcels")->source->source) << layer_named(s, "parcels")->source->error.value_or("");
      ASSERT_EQ(s.connections.active_logins().size(), 1u);

      auto refused = s.run(bad.command, bad.params);
      ASSERT_FALSE(refused);
      const auto* kept = layer_named(s, "parcels");
      ASSERT_TRUE(kept && kept->source && kept->source->source);
      EXPECT_EQ(kept->source->source->header().total, 3u);
      ASSERT_TRUE(s.run("layer.loadAll", {{"layer", "parcels"}}));
      EXPECT_EQ(layer_named(s, "parcels")->dataset.size(), 3u);

      // No password given: the saved connection's login is still the one in force.
      auto more = s.run("layer.addDatabase",
                        {{"database", address}, {"layer", "parcels"}, {"name", "Parzellen"}, {"stream", true}});
      ASSERT_TRUE(more) << more.error();
      const auto* again = layer_named(s, "Parzellen");
      ASSERT_TRUE(again && again->source && again->source->source);
      EXPECT_EQ(again->source->source->header().total, 3u);
    }
  tolvane::data::db::clear_session_passwords();
}

}  // namespace postgis_layers_test
