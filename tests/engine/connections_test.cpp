// Saved connections: checking and cleaning, loading the desktop's list, ids
// and unique names, and the secrets kept for them (password envelopes and S3
// keys) in a secret store.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/connections/store.hpp"
#include "memory_secret_store.hpp"

namespace connections_test {

using tolvane::engine::Connection;
using tolvane::engine::ConnectionStore;
using tolvane::engine::SavedRead;
using tolvane::data::secrets::SecretError;
namespace connections = tolvane::engine::connections;

Connection conn(std::string kind, std::string address, std::string name = "") {
  Connection c;
  c.kind = std::move(kind);
  c.address = std::move(address);
  c.name = std::move(name);
  return c;
}

TEST(Connections, ValidateRefusesWithTheStatedTexts) {
  struct Case {
    Connection c;
    std::string error;
  };
  Connection s3bad = conn("s3", "");
  const std::vector<Case> cases = {
      {conn("WMS", "https://x.example"),
       "unknown kind 'WMS' (postgres, mysql, sqlserver, service, wms, wmts, wfs, wcs, ogcapi, arcgis, csw, stac, s3)"},
      {conn("wms", "https://x.example/" + std::string(2040, 'a')),
       "a connection address must be at most 2048 bytes and contain no control characters"},
      {conn("wms", "https://x.example/a\x01"),
       "a connection address must be at most 2048 bytes and contain no control characters"},
      {conn("postgres", "host=db.example.org dbname=gis"),
       "'host=db.example.org dbname=gis' isn't a postgres address (postgres:host=… dbname=… user=…, "
       "mysql://user@host/db, mssql://user@host/db)"},
      {conn("mysql", "postgres:host=a"),
       "'postgres:host=a' isn't a mysql address (postgres:host=… dbname=… user=…, mysql://user@host/db, "
       "mssql://user@host/db)"},
      {conn("wfs", "ftp://x.example"), "a wfs connection needs an http:// or https:// address"},
      {conn("stac", ""), "a stac connection needs an http:// or https:// address"},
  };
  for (const auto& c : cases) {
    auto r = connections::validate(c.c);
    ASSERT_FALSE(r) << c.c.kind << " " << c.c.address;
    EXPECT_EQ(r.error(), c.error);
  }
  Connection wms = conn("wms", "https://maps.example.org/wms");
  wms.options["region"] = "x";
  EXPECT_EQ(connections::validate(wms).error(), "wms connections take no options");
}

TEST(Connections, S3OptionsAreCheckedAndCleaned) {
  struct Case {
    std::map<std::string, std::string> options;
    std::string error;  // empty: valid
    std::map<std::string, std::string> kept;
  };
  const std::vector<Case> cases = {
      {{{"buckets", " landsat-pds , sentinel-cogs,noaa.goes16 "}, {"credentials", "keys"}},
       "",
       {{"buckets", "landsat-pds,sentinel-cogs,noaa.goes16"}, {"credentials", "keys"}}},
      {{{"credentials", "keys"}, {"profile", "work"}, {"region", ""}}, "", {{"credentials", "keys"}}},
      {{{"credentials", "profile"}, {"profile", "work"}}, "", {{"credentials", "profile"}, {"profile", "work"}}},
      {{{"credentials", ""}}, "", {}},
      {{{"credentials", "sso"}}, "credentials must be one of keys, profile, environment, none", {}},
      {{{"buckets", "ab"}}, "invalid S3 bucket name", {}},
      {{{"buckets", "Landsat"}}, "invalid S3 bucket name", {}},
      {{{"buckets", "aaa,,bbb"}}, "invalid S3 bucket name", {}},
      {{{"buckets", "aaa,"}}, "invalid S3 bucket name", {}},
      {{{"region", std::string(65, 'r')}}, "region must be at most 64 characters and contain no control characters", {}},
      {{{"credentials", "profile"}, {"profile", "a\tb"}},
       "profile must be at most 200 characters and contain no control characters",
       {}},
      {{{"endpoint", "x"}}, "'endpoint' isn't an S3 connection option (region, buckets, credentials, profile)", {}},
  };
  for (const auto& c : cases) {
    Connection s3 = conn("s3", "");
    s3.options = c.options;
    auto r = connections::validate(s3);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->connection.options, c.kept);
      EXPECT_EQ(r->connection.name, "AWS S3");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Connections, AddressesLoseCredentialsAndFlagsFollowTheKind) {
  Connection pg = conn("postgres", "  postgresql://gis:s3cr%40t@db.example.org:5432/parcels  ");
  pg.remembered = true;
  pg.saved_keys = true;
  auto r = connections::validate(pg);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->stripped);
  EXPECT_EQ(r->connection.address.find("s3cr"), std::string::npos);
  EXPECT_TRUE(r->connection.remembered);
  EXPECT_FALSE(r->connection.saved_keys);
  EXPECT_EQ(r->connection.name, "parcels");

  Connection s3 = conn("s3", "https://s3.eu-central-1.amazonaws.com");
  s3.remembered = true;
  s3.saved_keys = true;
  auto s = connections::validate(s3);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->stripped);
  EXPECT_FALSE(s->connection.remembered);
  EXPECT_TRUE(s->connection.saved_keys);

  EXPECT_EQ(connections::clean_label("  Zürich\x01 Grundbuch\xc2\x85  "), "Zürich Grundbuch");
  EXPECT_EQ(connections::clean_label(std::string(250, 'n')).size(), 200u);
  EXPECT_EQ(connections::database_kind_of_address("mariadb://u@h/db"), "mysql");
  EXPECT_EQ(connections::database_kind_of_address("MSSQL://u@h/db"), "sqlserver");
  EXPECT_EQ(connections::database_kind_of_address("host=a dbname=b"), std::nullopt);
  EXPECT_EQ(connections::connection_text("postgres", "host=a dbname=b"), "postgres:host=a dbname=b");
}

TEST(Connections, AddNamesAndNumbers) {
  ConnectionStore store;
  auto a = store.add(conn("wfs", "https://geo.example.org/ows/roads.xml"), false);
  auto b = store.add(conn("wfs", "https://geo.example.org/ows/roads.xml"), false);
  auto c = store.add(conn("wfs", "https://geo.example.org/ows/roads.xml"), false);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->connection.name, "roads");
  EXPECT_EQ(b->connection.name, "roads (2)");
  EXPECT_EQ(c->connection.name, "roads (3)");
  EXPECT_EQ(a->connection.id, "c1");
  EXPECT_EQ(c->connection.id, "c3");
  EXPECT_EQ(store.change_count, 3u);

  for (const char* name : {"c7", "C12", "c1", "C2"})
    EXPECT_EQ(store.add(conn("wms", "https://x.example/wms", name), true).error(),
              "a connection name cannot be a connection id")
        << name;
  EXPECT_EQ(store.add(conn("wms", "https://x.example/wms", "ROADS"), true).error(),
            "a connection named 'ROADS' exists");
  EXPECT_EQ(store.add(conn("wms", "https://x.example/wms", "Straßen"), true)->connection.name, "Straßen");
  // Full lower-casing: "STRASSEN" is not "straßen".
  EXPECT_TRUE(store.add(conn("wms", "https://x.example/wms", "STRASSEN"), true));

  // A 200-character name that is taken keeps 196 characters before " (2)".
  std::string long_name(200, 'x');
  ASSERT_TRUE(store.add(conn("wms", "https://x.example/wms", long_name), true));
  auto again = store.add(conn("wms", "https://x.example/wms", long_name), false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->connection.name, std::string(196, 'x') + " (2)");
}

TEST(Connections, TheStoreHoldsAtMost200) {
  ConnectionStore store;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(store.add(conn("stac", "https://stac.example.org/v1"), false));
  EXPECT_EQ(store.add(conn("stac", "https://stac.example.org/v1"), false).error(), "up to 200 connections");
}

std::string prefs_text(const nlohmann::json& list, std::optional<uint64_t> next = std::nullopt) {
  nlohmann::json j = {{"connections", list}};
  if (next) j["next"] = *next;
  return j.dump();
}

TEST(Connections, LoadingTheDesktopList) {
  nlohmann::json list = nlohmann::json::array();
  list.push_back({{"id", "c3"}, {"name", "Parcels"}, {"kind", "postgres"}, {"address", "postgres:host=db dbname=gis"}, {"remembered", true}});
  list.push_back({{"id", "c10"}, {"name", "c5"}, {"kind", "wms"}, {"address", "https://maps.example.org/wms"}});
  list.push_back({{"id", "c11x"}, {"name", "parcels"}, {"kind", "wfs"}, {"address", "https://x.example/wfs"}});
  list.push_back({{"id", "c3"}, {"name", "Twice"}, {"kind", "wfs"}, {"address", "https://x.example/wfs"}});  // repeated id
  list.push_back({{"id", "bad id"}, {"name", "Spaces"}, {"kind", "wfs"}, {"address", "https://x.example/wfs"}});
  list.push_back({{"id", "c99"}, {"name", "Unknown kind"}, {"kind", "ftp"}, {"address", "ftp://x"}});
  list.push_back({{"id", "c98"}, {"name", "Extra"}, {"kind", "stac"}, {"address", "https://stac.example.org"}, {"colour", "red"}});
  list.push_back(7);
  auto store = ConnectionStore::from_json_text(prefs_text(list, 2));
  ASSERT_EQ(store.connections.size(), 4u);
  EXPECT_EQ(store.connections[0].name, "Parcels");
  EXPECT_TRUE(store.connections[0].remembered);
  EXPECT_EQ(store.connections[1].name, "c5 (2)");      // id form
  EXPECT_EQ(store.connections[2].name, "parcels (2)");  // taken in another case
  EXPECT_EQ(store.connections[3].id, "c98");
  EXPECT_EQ(store.next_id, 99u);
  EXPECT_EQ(store.change_count, 0u);

  // Ids c3 and c10 give 11; the next new one is c11, or c12 when c11 exists.
  nlohmann::json two = nlohmann::json::array();
  two.push_back({{"id", "c3"}, {"name", "A"}, {"kind", "wfs"}, {"address", "https://a.example"}});
  two.push_back({{"id", "c10"}, {"name", "B"}, {"kind", "wfs"}, {"address", "https://b.example"}});
  auto s2 = ConnectionStore::from_json_text(prefs_text(two));
  EXPECT_EQ(s2.next_id, 11u);
  EXPECT_EQ(s2.add(conn("wfs", "https://c.example"), false)->connection.id, "c11");
  two.push_back({{"id", "c11"}, {"name", "C"}, {"kind", "wfs"}, {"address", "https://c.example"}});
  two[1]["id"] = "c10b";
  auto s3 = ConnectionStore::from_json_text(prefs_text(two, 11));
  EXPECT_EQ(s3.add(conn("wfs", "https://d.example"), false)->connection.id, "c12");

  // A record that gives a member twice doesn't read; text that isn't JSON is an empty list.
  auto dup = ConnectionStore::from_json_text(
      R"({"connections":[{"id":"c1","name":"A","name":"B","kind":"wfs","address":"https://a.example"},)"
      R"({"id":"c2","name":"C","kind":"s3","options":{"region":"x","region":"y"}},)"
      R"({"id":"c4","name":"D","kind":"wfs","address":"https://d.example"}]})");
  ASSERT_EQ(dup.connections.size(), 1u);
  EXPECT_EQ(dup.connections[0].id, "c4");
  EXPECT_TRUE(ConnectionStore::from_json_text("{not json").connections.empty());
  EXPECT_EQ(ConnectionStore::from_json_text("{not json").next_id, 1u);

  // 250 valid records keep the first 200.
  nlohmann::json many = nlohmann::json::array();
  for (int i = 1; i <= 250; ++i)
    many.push_back({{"id", fmt::format("c{}", i)}, {"name", fmt::format("Layer {}", i)}, {"kind", "wms"}, {"address", "https://m.example/wms"}});
  auto big = ConnectionStore::from_json_text(prefs_text(many));
  EXPECT_EQ(big.connections.size(), 200u);
  EXPECT_EQ(big.connections.back().id, "c200");
}

TEST(Connections, EditKeepsOrDropsTheSavedFlags) {
  ConnectionStore store;
  auto pg = store.add(conn("postgres", "postgres:host=db.example.org dbname=gis user=ana", "Cadastre"), true);
  ASSERT_TRUE(pg);
  store.set_remembered("c1", true);
  EXPECT_EQ(store.change_count, 2u);
  EXPECT_FALSE(store.set_remembered("c1", true));

  auto renamed = store.edit("c1", conn("postgres", "postgres:host=db.example.org dbname=gis user=ana", "Kataster"));
  ASSERT_TRUE(renamed);
  EXPECT_TRUE(renamed->connection.remembered);
  EXPECT_EQ(renamed->connection.id, "c1");
  auto moved = store.edit("c1", conn("postgres", "postgres:host=db.example.org dbname=gis user=bob", "Kataster"));
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->connection.remembered);
  EXPECT_EQ(store.edit("c9", conn("wms", "https://a.example")).error(), "no connection 'c9'");
  EXPECT_EQ(store.edit("c1", conn("wms", "https://a.example", "C1")).error(),
            "a connection name cannot be a connection id");
  store.replace(0, renamed->connection);
  EXPECT_EQ(store.connections[0].name, "Kataster");
  EXPECT_EQ(store.change_count, 3u);
}

TEST(Connections, DatabaseLookupsCompareTheDatabaseNotThePassword) {
  ConnectionStore store;
  ASSERT_TRUE(store.add(conn("postgres", "postgresql://ana@db.example.org/gis", "A"), true));
  ASSERT_TRUE(store.add(conn("postgres", "postgresql://ana@db.example.org/other", "B"), true));
  ASSERT_TRUE(store.add(conn("mysql", "mysql://ana@db.example.org/gis", "C"), true));
  auto found = store.connections_for_database("postgres", "postgresql://ana:pw@db.example.org/gis");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "A");
  EXPECT_TRUE(store.connections_for_database("mysql", "postgresql://ana@db.example.org/gis").empty());
  EXPECT_EQ(connections::resolve_database(" postgres:host=db dbname=gis password=x ")->identity.find("password=x"),
            std::string::npos);
}

using MemoryStore = tolvane::testing::MemorySecretStore;

TEST(ConnectionSecrets, PasswordEnvelopesAreBoundToKindAndAddress) {
  auto mem = std::make_shared<MemoryStore>();
  ConnectionStore store;
  auto added = store.add(conn("postgres", "postgres:host=db.example.org dbname=gis user=ana", "Cadastre"), true);
  Connection c = added->connection;
  EXPECT_EQ(store.saved_password(c).outcome, SavedRead::Unavailable);  // no store yet
  store.set_secret_store(mem);
  EXPECT_EQ(store.saved_password(c).outcome, SavedRead::None);
  ASSERT_TRUE(store.save_password(c, "Pä\"ss"));
  EXPECT_EQ(mem->entries["connection/c1"],
            R"({"address":"postgres:host=db.example.org dbname=gis user=ana","kind":"postgres","password":"Pä\"ss"})");
  EXPECT_EQ(store.known_password("c1"), "Pä\"ss");

  // A fresh session reads it from the store.
  ConnectionStore later;
  later.connections = store.connections;
  later.set_secret_store(mem);
  auto read = later.saved_password(c);
  ASSERT_EQ(read.outcome, SavedRead::Found);
  EXPECT_EQ(read.password->expose(), "Pä\"ss");

  // An envelope for another address, or with a fourth member, is not used.
  ConnectionStore other;
  other.set_secret_store(mem);
  Connection moved = c;
  moved.address = "postgres:host=evil.example.org dbname=gis user=ana";
  EXPECT_EQ(other.saved_password(moved).outcome, SavedRead::None);
  mem->entries["connection/c1"] =
      R"({"address":"postgres:host=db.example.org dbname=gis user=ana","kind":"postgres","password":"x","user":"y"})";
  EXPECT_EQ(other.saved_password(c).outcome, SavedRead::None);
  EXPECT_EQ(mem->entries.count("connection/c1"), 1u);  // left in place

  // A store failure is remembered per id until a new store is installed.
  ConnectionStore failing;
  failing.set_secret_store(mem);
  mem->fail = SecretError::locked();
  EXPECT_EQ(failing.saved_password(c).outcome, SavedRead::Unavailable);
  mem->fail.reset();
  int reads = mem->reads;
  EXPECT_EQ(failing.saved_password(c).outcome, SavedRead::Unavailable);
  EXPECT_EQ(mem->reads, reads);
  failing.set_secret_store(mem);
  EXPECT_EQ(failing.saved_password(c).outcome, SavedRead::None);  // the fourth-member envelope

  // Deleting: without a store, Unavailable "no secret store".
  ConnectionStore none;
  EXPECT_EQ(none.delete_saved_password("c1").error(), SecretError::unavailable("no secret store"));
  ASSERT_TRUE(store.delete_saved_password("c1"));
  EXPECT_EQ(mem->entries.count("connection/c1"), 0u);
  EXPECT_EQ(store.known_password("c1"), std::nullopt);
}

TEST(ConnectionSecrets, RefusedPasswordsAndTheEnvironment) {
  auto mem = std::make_shared<MemoryStore>();
  ConnectionStore store;
  store.set_secret_store(mem);
  Connection c = store.add(conn("postgres", "postgres:host=db dbname=gis user=ana", "A"), true)->connection;
  c.remembered = true;
  ASSERT_TRUE(store.save_password(c, "old"));

  // A typed password that differs from the remembered one leaves it usable.
  store.set_session_password("c1", "typo");
  store.password_refused(c);
  EXPECT_FALSE(store.is_refused("c1"));
  EXPECT_EQ(store.known_password("c1"), "old");
  // One that equals it marks the id refused and drops the cache.
  store.set_session_password("c1", "old");
  store.password_refused(c);
  EXPECT_TRUE(store.is_refused("c1"));
  EXPECT_EQ(store.known_password("c1"), std::nullopt);

  ::setenv("PGPASSWORD", "from-env", 1);
  EXPECT_EQ(store.environment_password(c), std::nullopt);  // saved secrets off
  store.saved_secrets_enabled = true;
  EXPECT_EQ(store.environment_password(c), "from-env");
  ::unsetenv("PGPASSWORD");
  EXPECT_EQ(store.environment_password(c), "from-env");  // taken once per session
  store.forget_connection_secrets("c1");
  EXPECT_EQ(store.environment_password(c), std::nullopt);
  EXPECT_FALSE(store.is_refused("c1"));
}

TEST(ConnectionSecrets, LoginRequestsAreOnePerDatabase) {
  ConnectionStore store;
  store.push_login_request({"host=db dbname=gis", {"c1", "c2"}, {4, 7}, "postgres", 1, false});
  store.push_login_request({"host=db dbname=gis", {"c2"}, {4}, "postgres", 1, true});
  store.push_login_request({"host=db dbname=gis", {"c3"}, {}, "mysql", 1, true});
  ASSERT_EQ(store.login_requests().size(), 2u);
  EXPECT_EQ(store.login_requests()[0].candidates, std::vector<std::string>{"c2"});
  store.forget_connection_secrets("c2");
  ASSERT_EQ(store.login_requests().size(), 1u);
  store.drop_login_requests("mysql", "host=db dbname=gis");
  EXPECT_TRUE(store.login_requests().empty());
}

TEST(ConnectionSecrets, SavedS3KeysFollowTheEndpoint) {
  MemoryStore mem;
  Connection minio = conn("s3", "HTTPS://Minio.Example.org:9000/", "MinIO");
  minio.id = "c4";
  ASSERT_TRUE(ConnectionStore::save_s3_keys(&mem, minio, "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"));
  EXPECT_EQ(mem.entries["connection/c4"],
            R"({"endpoint":"https://minio.example.org:9000","accessKeyId":"AKIAIOSFODNN7EXAMPLE","secretAccessKey":"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"})");
  auto back = ConnectionStore::load_s3_keys(&mem, minio);
  ASSERT_EQ(back.outcome, SavedRead::Found);
  EXPECT_EQ(back.keys->access_key_id, "AKIAIOSFODNN7EXAMPLE");
  EXPECT_EQ(back.keys->secret_access_key.expose(), "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");

  // Keys saved for no address read back only while there is still none.
  Connection aws = conn("s3", "", "AWS");
  aws.id = "c5";
  ASSERT_TRUE(ConnectionStore::save_s3_keys(&mem, aws, "AKIA1", "secret"));
  EXPECT_EQ(ConnectionStore::load_s3_keys(&mem, aws).outcome, SavedRead::Found);
  aws.address = "https://s3.example.org";
  EXPECT_EQ(ConnectionStore::load_s3_keys(&mem, aws).outcome, SavedRead::Unusable);
  minio.address = "";
  EXPECT_EQ(ConnectionStore::load_s3_keys(&mem, minio).outcome, SavedRead::Unusable);

  // Malformed keys, unknown members and endpoints that don't read.
  Connection c6 = conn("s3", "", "x");
  c6.id = "c6";
  for (const std::string& text : std::vector<std::string>{R"({"accessKeyId":"AK IA","secretAccessKey":"s"})",
                           R"({"accessKeyId":"AKIA","secretAccessKey":"s","sessionToken":"t"})",
                           std::string(R"({"accessKeyId":")") + std::string(129, 'A') + R"(","secretAccessKey":"s"})"}) {
    mem.entries["connection/c6"] = text;
    EXPECT_EQ(ConnectionStore::load_s3_keys(&mem, c6).outcome, SavedRead::Unusable) << text;
  }
  EXPECT_EQ(ConnectionStore::load_s3_keys(&mem, conn("s3", "")).outcome, SavedRead::None);
  Connection badhost = conn("s3", "ftp://files.example.org");
  badhost.id = "c6";
  EXPECT_EQ(ConnectionStore::load_s3_keys(&mem, badhost).outcome, SavedRead::Unusable);
  EXPECT_FALSE(ConnectionStore::save_s3_keys(&mem, badhost, "AKIA", "s"));
  EXPECT_FALSE(ConnectionStore::save_s3_keys(&mem, c6, "AKIA", std::string(9000, 's')));
  EXPECT_EQ(ConnectionStore::load_s3_keys(nullptr, c6).outcome, SavedRead::Unavailable);
  mem.fail = SecretError::unavailable("no credential store");
  EXPECT_EQ(ConnectionStore::load_s3_keys(&mem, c6).outcome, SavedRead::Unavailable);
  EXPECT_FALSE(ConnectionStore::save_s3_keys(&mem, c6, "AKIA", "s"));
}

}  // namespace connections_test
