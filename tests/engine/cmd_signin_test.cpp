// The ArcGIS sign-in and Earthdata Login commands through Session::run: their
// parameter checks and answers, the status objects, the credential store the
// Earthdata token is remembered in, and tokens kept out of saved projects.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "data/secrets/secret_store.hpp"
#include "earthdata_jwt.hpp"
#include "free_port.hpp"
#include "memory_secret_store.hpp"
#include "engine/cli/saved_secrets.hpp"
#include "engine/cmd/arcgis/commands.hpp"
#include "engine/cmd/shared.hpp"
#include "engine/session.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"
#include "tiles/arcgis_auth/sign_in.hpp"
#include "tiles/earthdata/token.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
using tolvane::data::secrets::Secret;
using tolvane::data::secrets::SecretError;
using tolvane::data::secrets::SecretStore;
namespace auth = tolvane::tiles::arcgis_auth;
namespace earthdata = tolvane::tiles::earthdata;

using MemoryStore = tolvane::testing::MemorySecretStore;

using tolvane::testing::b64url;
using tolvane::testing::jwt;
using tolvane::testing::now;

using tolvane::testing::free_port;

struct SignInCommands : ::testing::Test {
  Session s{Project::create("Untitled")};
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    auth::cancel_sign_in();
    (void)auth::forget_sign_ins(std::nullopt);
    earthdata::set_secret_store(nullptr);
    (void)earthdata::forget_token();
  }
  std::string run_error(const std::string& id, const json& params) {
    auto r = s.run(id, params);
    return r ? "ok: " + r->dump() : r.error();
  }
};

TEST_F(SignInCommands, ArcgisStatusBeforeAnySignIn) {
  // The sign-in state starts idle for the process; this test runs first.
  auto r = s.run("arcgis.status", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"redirectUri":"http://127.0.0.1:7290/arcgis/callback","sessions":[],"signIn":{"state":"idle"}})");
  auto c = s.run("arcgis.cancelSignIn", json::object());
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, *r);
}

TEST_F(SignInCommands, ArcgisSignInChecksAndCancel) {
  const std::string enterprise =
      "clientId is required for an ArcGIS Enterprise portal: the client id of an OAuth app registered on it (Content › "
      "New item › Developer credentials)";
  struct Case {
    json params;
    std::string error;
  } cases[] = {
      {{{"portal", "https://gis.example.com/portal/home/index.html"}}, enterprise},
      {{{"portal", "https://gis.example.com/portal"}, {"clientId", "  "}}, enterprise},
      {{{"port", 1023}}, "port is a whole number from 1024 to 65535"},
      {{{"port", 65536}}, "port is a whole number from 1024 to 65535"},
      {{{"port", 7290.5}}, "port is a whole number from 1024 to 65535"},
      {{{"clientId", std::string(65, 'a')}, {"port", 1024}},
       "give the OAuth client id of an app registered on the portal (Content › New item › Developer credentials)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_error("arcgis.signIn", c.params), c.error) << c.params.dump();
  // The session's redaction of addresses in errors takes the bare "https://" of
  // these texts for an address; the commands themselves give the full text.
  EXPECT_EQ(cmd::arcgis::sign_in(s, {{"portal", "http://gis.example.com/portal"}}).error(),
            "http://gis.example.com/portal: a portal is given by its https:// address");

  uint16_t port = free_port();
  auto r = s.run("arcgis.signIn", {{"portal", "https://gis.example.com/portal/home/index.html"},
                                   {"clientId", "app.1"},
                                   {"port", std::to_string(port)}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["portal"], "https://gis.example.com/portal");
  EXPECT_EQ((*r)["state"], "pending");
  EXPECT_EQ((*r)["redirectUri"], "http://127.0.0.1:" + std::to_string(port) + "/arcgis/callback");
  EXPECT_TRUE((*r)["url"].get<std::string>().starts_with(
      "https://gis.example.com/portal/sharing/rest/oauth2/authorize?client_id=app.1&response_type=code&redirect_uri="));
  auto st = s.run("arcgis.status", json::object());
  EXPECT_EQ((*st)["signIn"], json({{"state", "pending"}, {"portal", "https://gis.example.com/portal"}}));
  auto c = s.run("arcgis.cancelSignIn", json::object());
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["signIn"], json({{"state", "failed"}, {"error", "the sign-in was cancelled"}}));
  EXPECT_EQ((*c)["redirectUri"], "http://127.0.0.1:7290/arcgis/callback");
  // A second cancel changes nothing.
  EXPECT_EQ(*s.run("arcgis.cancelSignIn", json::object()), *c);
}

TEST_F(SignInCommands, ArcgisTokensAndSignOut) {
  EXPECT_EQ(run_error("arcgis.token", {{"token", "abc"}}), "url is required (an ArcGIS REST address)");
  EXPECT_EQ(run_error("arcgis.token", {{"url", "https://gis.example.com/arcgis/rest/services"}, {"token", " "}}),
            "token is required");
  EXPECT_EQ(run_error("arcgis.token", {{"url", "https://gis.example.com/arcgis/rest/services"}, {"token", "a b"}}),
            "an ArcGIS token is one word of letters, digits and - _ . ~ + / =");
  EXPECT_EQ(cmd::arcgis::token(s, {{"url", "http://gis.example.com/arcgis/rest/services"}, {"token", "ab"}}).error(),
            "http://gis.example.com/arcgis/rest/services: a token is given with an ArcGIS REST address on https:// "
            "(…/rest/services/… or …/sharing/rest)");

  auto none = s.run("arcgis.signOut", json::object());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(), R"({"sessions":[],"signedOut":0})");

  const std::string secret = "s3cr3t.Tok3n-value";
  auto r = s.run("arcgis.token", {{"url", "https://gis.example.com/arcgis/rest/services/Topo/MapServer"}, {"token", secret}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["server"], "https://gis.example.com/arcgis");
  EXPECT_EQ((*r)["sessions"], json::parse(R"([{"expires":null,"kind":"token","portal":"https://gis.example.com/arcgis",
                                              "renews":false,"username":""}])"));
  EXPECT_EQ(r->dump().find(secret), std::string::npos);
  ASSERT_TRUE(s.run("arcgis.token", {{"url", "https://gis.example.com/arcgis/sharing/rest"}, {"token", "second"}}));
  EXPECT_EQ(auth::sign_ins().size(), 1u);
  EXPECT_EQ(auth::authorization_for("https://gis.example.com/arcgis/rest/services/Topo/MapServer/tile/1/0/0"),
            "Bearer second");
  EXPECT_EQ(auth::authorization_for("https://tiles.example.org/arcgis/rest/services/Topo/MapServer/tile/1/0/0"),
            std::nullopt);

  // A sign-in kept beside it shows its expiry date and renewal.
  auth::keep_sign_in("https://ramsey.maps.arcgis.com", "app", auth::TokenAnswer{"at", "ana", "rt", 1767225600},
                     auth::build_scopes("https://ramsey.maps.arcgis.com", std::nullopt, {}));
  auto st = s.run("arcgis.status", json::object());
  EXPECT_EQ((*st)["sessions"][1], json::parse(R"({"expires":"2026-01-01","kind":"signIn",
      "portal":"https://ramsey.maps.arcgis.com","renews":true,"username":"ana"})"));

  EXPECT_EQ(run_error("arcgis.signOut", {{"portal", 5}}), "portal is a signed-in portal's address (arcgis.status lists them)");
  EXPECT_EQ(run_error("arcgis.signOut", {{"portal", " https://other.example.com/portal "}}),
            "https://other.example.com/portal: not signed in (arcgis.status lists the sessions)");
  auto one = s.run("arcgis.signOut", {{"portal", "https://gis.example.com/arcgis/"}});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ((*one)["signedOut"], 1);
  EXPECT_EQ((*one)["sessions"].size(), 1u);
  // An organisation's home page names the portal it signed in to.
  auto org = s.run("arcgis.signOut", {{"portal", "https://ramsey.maps.arcgis.com/home/index.html"}});
  ASSERT_TRUE(org) << org.error();
  EXPECT_EQ((*org)["signedOut"], 1);
}

TEST_F(SignInCommands, EarthdataLoginStatusAndLogout) {
  EXPECT_EQ(run_error("earthdata.login", {{"token", "abc"}, {"remember", "true"}}), "remember is true or false");
  EXPECT_EQ(run_error("earthdata.login", {{"token", "abc"}, {"remember", nullptr}}), "remember is true or false");
  EXPECT_EQ(run_error("earthdata.login", {{"token", "   "}}), "token is required (Earthdata Login › Generate Token)");
  EXPECT_EQ(run_error("earthdata.login", {{"token", 42}}), "token is required (Earthdata Login › Generate Token)");
  EXPECT_EQ(run_error("earthdata.login", {{"token", "two words"}}),
            "an Earthdata Login token is one word of letters, digits and - _ . ~ + / = (Generate Token on Earthdata "
            "Login)");
  EXPECT_FALSE(earthdata::has_token());

  auto out = s.run("earthdata.logout", json::object());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->dump(), R"({"expired":false,"expires":null,"remember":false,"token":false})");

  const std::string token = jwt(1767225600 + 86399);  // the last second of 2026-01-01
  auto in = s.run("earthdata.login", {{"token", "Bearer " + token}, {"remember", true}});
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->dump(),
            R"({"expired":false,"expires":"2026-01-01","remember":false,"token":true,"warning":"The token is kept for )"
            R"(this session only: there is no credential store here to remember it in."})");
  // That token's day is past: the status forgets it and says so.
  auto st = s.run("earthdata.status", json::object());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->dump(), R"({"expired":true,"expires":null,"remember":false,"token":false})");
}

TEST_F(SignInCommands, EarthdataTokenRememberedThroughSavedSecrets) {
  auto credentials = std::make_shared<MemoryStore>();
  std::ostringstream err;
  tolvane::engine::testing::TempDir settings("tolvane-signin-settings-");
  ::setenv("TOLVANE_CONFIG_DIR", settings.path.c_str(), 1);
  (void)cli::use_saved_secrets(s, credentials, err);
  ::unsetenv("TOLVANE_CONFIG_DIR");

  const std::string token = jwt(now() + 30 * 86400);
  auto in = s.run("earthdata.login", {{"token", token}, {"remember", true}});
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ((*in)["remember"], true);
  EXPECT_EQ((*in)["expires"], tolvane::engine::cmd::utc_date(now() + 30 * 86400));
  EXPECT_EQ(credentials->entries["earthdata/token"], token);
  EXPECT_EQ(in->dump().find(token), std::string::npos);

  // The token and an ArcGIS token never reach a saved project.
  ASSERT_TRUE(s.run("arcgis.token", {{"url", "https://gis.example.com/arcgis/rest/services"}, {"token", "ArcGISt0ken"}}));
  tolvane::engine::testing::TempDir dir("tolvane-signin-project-");
  std::string path = (dir.path / "signed-in.tolv").string();
  auto saved = s.run("project.saveAs", {{"path", path}});
  ASSERT_TRUE(saved) << saved.error();
  std::string bytes = tolvane::engine::testing::slurp(path);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(token), std::string::npos);
  EXPECT_EQ(bytes.find("ArcGISt0ken"), std::string::npos);

  // Another process: the store gives the remembered token back on the first status.
  earthdata::set_secret_store(nullptr);
  (void)earthdata::forget_token();
  credentials->entries["earthdata/token"] = token;
  earthdata::set_secret_store(credentials);
  auto st = s.run("earthdata.status", json::object());
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["token"], true);
  EXPECT_EQ((*st)["remember"], true);

  auto out = s.run("earthdata.logout", json::object());
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["token"], false);
  EXPECT_TRUE(credentials->entries.empty());
}

// CMR answers as the search would fetch them, given through "answer".
const char* kCollections = R"({"feed":{"entry":[
  {"id":"C2021957657-LPCLOUD","short_name":"HLSL30","version_id":"2.0","title":"HLS Landsat Operational Land Imager Surface Reflectance and TOA Brightness Daily Global 30m v2.0",
   "data_center":"LPCLOUD","time_start":"2013-04-11T00:00:00.000Z","cloud_hosted":true,"summary":"Harmonized Landsat Sentinel-2"},
  {"short_name":"no id"}]}})";

const char* kGranules = R"({"feed":{"entry":[
  {"id":"G2999-LPCLOUD","title":"HLS.L30.T13TDE.2024153T173810.v2.0","collection_concept_id":"C2021957657-LPCLOUD",
   "time_start":"2024-06-01T17:38:10.000Z","time_end":"2024-06-01T17:38:34.000Z","cloud_cover":"12",
   "polygons":[["39.6 -105.9 39.6 -104.6 40.6 -104.6 40.6 -105.9 39.6 -105.9"]],
   "links":[{"rel":"http://esipfed.org/ns/fedsearch/1.1/data#","href":"https://data.lpdaac.earthdatacloud.nasa.gov/lp-prod-protected/HLSL30.020/HLS.L30.T13TDE.2024153T173810.v2.0/HLS.L30.T13TDE.2024153T173810.v2.0.B04.tif"}]},
  {"id":"G3000-LPCLOUD","title":"no footprint"}]}})";

TEST_F(SignInCommands, EarthdataSearchesFromGivenAnswers) {
  EXPECT_EQ(run_error("earthdata.collections", {{"cloudHosted", true}}),
            "give keyword (free text) or shortName (such as HLSL30)");
  auto c = s.run("earthdata.collections", {{"keyword", "landsat"}, {"answer", kCollections}});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ((*c)["count"], 1);
  EXPECT_EQ((*c)["collections"][0]["shortName"], "HLSL30");
  EXPECT_EQ((*c)["collections"][0]["cloudHosted"], true);
  EXPECT_EQ(run_error("earthdata.collections", {{"keyword", "x"}, {"answer", R"({"errors":["Parameter [bad] was not recognized."]})"}}),
            "CMR: Parameter [bad] was not recognized.");

  EXPECT_EQ(run_error("earthdata.granules", {{"view", false}}),
            "give collection (a concept id earthdata.collections lists) or shortName");
  EXPECT_EQ(run_error("earthdata.granules", {{"collection", "C1 P"}, {"view", false}}),
            "'C1 P' isn't a collection's concept id (C…-PROVIDER, as earthdata.collections lists them)");
  size_t layers = s.active_map().layers.size();
  auto quiet = s.run("earthdata.granules",
                     {{"collection", "C2021957657-LPCLOUD"}, {"view", false}, {"footprints", false}, {"answer", kGranules}});
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ(s.active_map().layers.size(), layers);
  EXPECT_FALSE(quiet->contains("layer"));

  auto g = s.run("earthdata.granules", {{"collection", "C2021957657-LPCLOUD"},
                                        {"bbox", {-106, 39, -104, 41}},
                                        {"name", "   "},
                                        {"answer", kGranules}});
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ((*g)["count"], 2);
  EXPECT_EQ((*g)["granules"][0]["geotiffs"].size(), 1u);
  EXPECT_EQ((*g)["granules"][0]["cloudCover"], 12.0);
  EXPECT_EQ((*g)["note"], "reading these files needs an Earthdata Login token: earthdata.login");
  ASSERT_TRUE(g->contains("layer"));
  ASSERT_EQ(s.active_map().layers.size(), layers + 1);
  const auto* layer = s.active_map().layer_by_id((*g)["layer"].get<uint32_t>());
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->name, "Earthdata footprints");

  // With a token kept there is nothing to note.
  ASSERT_TRUE(s.run("earthdata.login", {{"token", "abc"}}));
  auto again = s.run("earthdata.granules",
                     {{"collection", "C2021957657-LPCLOUD"}, {"view", false}, {"footprints", false}, {"answer", kGranules}});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->contains("note"));
}

TEST(SignInProgram, StatusCommandsThroughTheCommandLine) {
  tolvane::engine::testing::TempDir scratch("tolvane-signin-cli-");
  auto r = tolvane::engine::testing::run_cli(
      {"run", "--cmd", "arcgis.status={}", "--cmd", "earthdata.status={}"}, scratch.path);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(R"("signIn": {)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("expired": false)"), std::string::npos) << r.out;
}

}  // namespace
