#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "data/db/passwords.hpp"
#include "data/db/postgis/catalogue.hpp"
#include "data/db/postgis/connection.hpp"
#include "data/db/refs.hpp"
#include "data/db/url.hpp"

namespace tolvane::data::db {
namespace {

constexpr std::string_view kPass[] = {"password"};

TEST(ConnectionText, ParsesPairsQuotesEscapesAndStopsAtBareWords) {
  auto pairs = parse_conninfo("  host=localhost  application_name='my app' password='it\\'s a secret' x=a\\ b mydb");
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[1], (Pair{"application_name", "my app"}));
  EXPECT_EQ(pairs[2], (Pair{"password", "it's a secret"}));
  EXPECT_EQ(pairs[3], (Pair{"x", "a b"}));
  EXPECT_TRUE(parse_conninfo("mydb").empty());
  EXPECT_TRUE(parse_conninfo("").empty());
  EXPECT_TRUE(parse_conninfo("host='open").empty());
  std::vector<Pair> write = {{"application_name", "it's"}, {"dbname", ""}, {"host", "h"}};
  EXPECT_EQ(join_pairs(write), "application_name='it\\'s' dbname='' host=h");
}

TEST(ConnectionText, TakesPasswordsOutOfUrlsAndPairs) {
  struct Case {
    std::string_view in, text;
    std::optional<std::string> password;
  } cases[] = {
      {"postgresql://user:p%40ss@host/dbname#frag", "postgresql://user@host/dbname", "p@ss"},
      {"POSTGRESQL://u:x@h/db", "POSTGRESQL://u@h/db", "x"},
      {"postgres://u:a/b@h/db", "postgres://u@h/db", "a/b"},
      {"postgres://host:5432/dbname", "postgres://host:5432/dbname", std::nullopt},
      {"postgres://h1:5432,h2:5433/dbname", "postgres://h1:5432,h2:5433/dbname", std::nullopt},
      {"postgres://h/db?a=1&password=one&b=2&password=two", "postgres://h/db?a=1&b=2", "two"},
      {"postgres://u:info@h/db?password=q", "postgres://u@h/db", "info"},
      {"postgres://h/db?password", "postgres://h/db", ""},
      {"host=localhost port=5432 password='a \\'b' dbname=gis user=postgres",
       "host=localhost port=5432 dbname=gis user=postgres", "a 'b"},
      {"host=h password=", "host=h", ""},
      {"mydb", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto split = take_password(c.in, kPass);
    EXPECT_EQ(split.text, c.text) << c.in;
    EXPECT_EQ(split.password, c.password) << c.in;
  }
}

TEST(ConnectionText, PercentDecodingAndUserInfo) {
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz"), "%zz");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%C3%A9+"), "é+");
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(userinfo_end("u:p@h/db"), 3u);
  EXPECT_EQ(userinfo_end("h:5432/db"), std::nullopt);
  EXPECT_EQ(userinfo_end("[::1]:5432/db"), std::nullopt);
  EXPECT_EQ(userinfo_end("u:a/b@h/db"), 5u);
}

TEST(ConnectionText, DisplayFormsHideEverySecret) {
  EXPECT_EQ(redact_postgres_reference("postgres://ana:pw@db.example.ch/gis?passfile=/x&&application_name=app"),
            "postgres://ana@db.example.ch/gis?application_name=app");
  EXPECT_EQ(redact_postgres_reference(" pg:host=localhost dbname=gis sslpassword=k "),
            "postgres:host=localhost dbname=gis");
  EXPECT_EQ(redact_postgres_reference("mysql://u:p@h/db"), std::nullopt);
  EXPECT_EQ(redact_postgres_reference("pg:"), std::nullopt);
}

TEST(DatabaseRefs, ResolveKindsAddressesAndNames) {
  clear_session_passwords();
  using K = DatabaseRef::Kind;
  auto r = resolve_connection("  postgres:host=localhost dbname=gis user=postgres password=geheim ");
  EXPECT_EQ(r, (DatabaseRef{K::Postgres, "host=localhost dbname=gis user=postgres"}));
  EXPECT_EQ(connection_address(r), "postgres:host=localhost dbname=gis user=postgres");
  EXPECT_EQ(lookup_session_password("host=localhost dbname=gis user=postgres"), "geheim");
  EXPECT_TRUE(has_typed_session_password("host=localhost dbname=gis user=postgres"));

  auto url = resolve_connection("postgresql://ana:s%C3%A9cret@db.example.ch/zurich");
  EXPECT_EQ(url, (DatabaseRef{K::Postgres, "postgresql://ana@db.example.ch/zurich"}));
  EXPECT_EQ(connection_address(url), "postgresql://ana@db.example.ch/zurich");
  EXPECT_EQ(lookup_session_password("postgresql://ana@db.example.ch/zurich"), "sécret");

  EXPECT_EQ(resolve_connection("postgres:mydb"), (DatabaseRef{K::Postgres, ""}));
  EXPECT_EQ(connection_address(DatabaseRef{K::Postgres, ""}), "postgres:");
  EXPECT_EQ(resolve_connection("pg:host=localhost").kind, K::File);
  EXPECT_EQ(resolve_connection("postgresql:host=localhost").kind, K::File);
  EXPECT_EQ(resolve_connection("MSSQL://sa@srv/db").kind, K::Sqlserver);
  auto maria = resolve_connection("MariaDB://u:pw@h/shop?pwd=no");
  EXPECT_EQ(maria, (DatabaseRef{K::Mysql, "MariaDB://u@h/shop"}));
  EXPECT_EQ(lookup_session_password("MariaDB://u@h/shop"), "pw");
  EXPECT_EQ(resolve_connection(""), (DatabaseRef{K::File, ""}));

  struct Name {
    DatabaseRef ref;
    std::string_view name;
  } names[] = {
      {{K::File, ""}, "database"},
      {{K::Postgres, "postgresql://user@host/dbname?sslmode=require"}, "dbname"},
      {{K::Postgres, "postgres://host:5432"}, "host:5432"},
      {{K::Postgres, "host=h dbname='Zürich Nord'"}, "Zürich Nord"},
      {{K::File, "/data/city.duckdb"}, "city"},
      {{K::File, "/data/.hidden"}, ".hidden"},
      {{K::Mysql, "mysql://u@h"}, "mysql"},
      {{K::Sqlserver, "mssql://u@h/%C3%A9tat/"}, "état"},
  };
  for (const auto& n : names) EXPECT_EQ(connection_database_name(n.ref), n.name) << n.ref.address;
  clear_session_passwords();
}

TEST(DatabaseRefs, SessionPasswordsByOrigin) {
  clear_session_passwords();
  remember_session_password("host=a", "typed");
  set_session_password("host=b", "c1", "saved");
  set_session_password("host=c", "c2", "");
  EXPECT_TRUE(session_password_is_from("host=b", "c1"));
  EXPECT_FALSE(session_password_is_from("host=b", "c2"));
  EXPECT_FALSE(has_typed_session_password("host=b"));
  EXPECT_EQ(lookup_session_password("host=c"), "");
  EXPECT_EQ(lookup_session_password("HOST=a"), std::nullopt);
  set_session_password("host=c", "c1", std::nullopt);  // any saved entry goes
  set_session_password("host=a", "c1", std::nullopt);  // a typed one stays
  EXPECT_EQ(lookup_session_password("host=c"), std::nullopt);
  EXPECT_EQ(lookup_session_password("host=a"), "typed");
  remove_session_password("c1");
  EXPECT_EQ(lookup_session_password("host=b"), std::nullopt);
  set_session_password("host=d", "c3", "x");
  forget_saved_session_passwords();
  EXPECT_EQ(lookup_session_password("host=d"), std::nullopt);
  EXPECT_EQ(lookup_session_password("host=a"), "typed");
  setenv("PGPASSWORD", "", 1);
  EXPECT_EQ(password_from_environment("postgres"), std::nullopt);
  setenv("PGPASSWORD", "env", 1);
  EXPECT_EQ(password_from_environment("postgres"), "env");
  EXPECT_EQ(password_from_environment("Postgres"), std::nullopt);
  unsetenv("PGPASSWORD");
  clear_session_passwords();
}

TEST(PostgisCatalogue, LabelsMatchingQuotingAndKinds) {
  using postgis::SpatialColumn;
  SpatialColumn roads{"public", "roads", "geom", "LINESTRING", 2056, false, true};
  EXPECT_EQ(postgis::table_label(roads), "roads:geom");
  SpatialColumn cap{"Public", "roads", "geom2", "GEOMETRY", 0, true, true};
  EXPECT_EQ(postgis::table_label(cap), "Public.roads:geom2");
  EXPECT_TRUE(postgis::label_matches(roads, "PUBLIC.Roads"));
  EXPECT_TRUE(postgis::label_matches(cap, "roads:GEOM2"));
  EXPECT_FALSE(postgis::label_matches(cap, "roads:geom"));
  SpatialColumn odd{"sch\"ema", "ta\"ble", "g\"", "POINT", 0, true, false};
  EXPECT_EQ(postgis::qualified_table_sql(odd), "\"sch\"\"ema\".\"ta\"\"ble\"");
  EXPECT_EQ(postgis::geometry_column_sql(odd), "\"g\"\"\"::geometry");
  struct Kind {
    std::string_view type;
    std::optional<uint8_t> kind;
  } kinds[] = {{"POINTZ", 0},      {"MULTILINESTRINGM", 1}, {"POLYGONZM", 2},          {"CURVEPOLYGON", 2},
               {"MULTI", std::nullopt}, {"GEOMETRY", std::nullopt}, {"", std::nullopt}, {"TIN", 2},
               {"MULTIPOLYHEDRALSURFACE", 2}, {"compoundcurve", 1}, {"GEOMETRYCOLLECTION", std::nullopt}};
  for (const auto& k : kinds) EXPECT_EQ(postgis::geometry_kind_of_type(k.type), k.kind) << k.type;
}

TEST(PostgisAddress, SettingsDefaultsPortsTlsAndErrors) {
  unsetenv("PGHOST");
  unsetenv("PGPORT");
  unsetenv("PGSSLMODE");
  unsetenv("PGSSLROOTCERT");
  auto a = postgis::read_address("hostaddr=127.0.0.1 port=5432,,+5433 connect_timeout=0 dbname=gis user=tolv");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->settings.hosts.empty());
  EXPECT_EQ(a->settings.ports, (std::vector<uint16_t>{5432, 5432, 5433}));
  EXPECT_EQ(a->settings.connect_timeout, 10);
  EXPECT_EQ(a->settings.application_name, "Tarnwick");
  EXPECT_EQ(a->settings.tls_mode, "prefer");
  setenv("PGHOST", "db.internal", 1);
  auto b = postgis::read_address("dbname=gis sslmode=Verify-Full sslrootcert=system");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->settings.hosts, std::vector<std::string>{"db.internal"});
  EXPECT_EQ(b->tls.kind, postgis::TlsChoice::Kind::PublicRoots);
  unsetenv("PGHOST");
  auto c = postgis::read_address("postgresql://ana@h:6543/gis?sslmode=verify-ca&sslrootcert=%2Ftmp%2Fr%C3%A9.pem&passfile=x");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->settings.ports, std::vector<uint16_t>{6543});
  EXPECT_EQ(c->settings.user, "ana");
  EXPECT_EQ(c->tls.kind, postgis::TlsChoice::Kind::RootFile);
  EXPECT_EQ(c->tls.path, "/tmp/ré.pem");
  for (std::string_view bad : {"port=-1", "port=+", "port=70000"}) {
    auto r = postgis::read_address(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().fmt(), "the connection: port '" + std::string(bad.substr(5)) + "'");
  }
  auto mode = postgis::read_address("host=h sslmode=verify");
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error().fmt(), "the connection: sslmode 'verify'");
}

TEST(PostgisAddress, RootCertificateFilesAreCheckedBeforeConnecting) {
  auto dir = std::filesystem::temp_directory_path() / ("tolvane-roots-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string key_only = (dir / "key.pem").string();
  {
    std::ofstream f(key_only);
    f << "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n";
  }
  postgis::ClientSettings s;
  s.hosts = {"127.0.0.1"};
  s.password = "s3cret";
  auto r = postgis::read_only_session(s, postgis::TlsChoice{postgis::TlsChoice::Kind::RootFile, key_only}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "sslrootcert " + key_only + ": no certificates");
  std::string missing = (dir / "none.pem").string();
  r = postgis::read_only_session(s, postgis::TlsChoice{postgis::TlsChoice::Kind::RootFile, missing}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "sslrootcert " + missing + ": No such file or directory");
  std::filesystem::remove_all(dir);
}

TEST(PostgisAddress, PasswordFileLines) {
  postgis::ClientSettings s;
  s.hosts = {"db1:x"};
  s.user = "ana";
  std::string file =
      "# comment\n"
      "*:*:*:ana\n"
      "db1\\:x:5432:ana:ana:first:with:colons\r\n"
      "*:*:*:*:fallback\n";
  EXPECT_EQ(postgis::password_from_file(file, s), "first:with:colons");
  s.hosts = {"other"};
  EXPECT_EQ(postgis::password_from_file(file, s), "fallback");
  EXPECT_EQ(postgis::password_from_file("  # *:*:*:*:no\n", s), std::nullopt);
}

}  // namespace
}  // namespace tolvane::data::db
