// The Earthdata Login token: its form and expiry, the credential store it is
// remembered in, the hosts it is sent to, and the fetch routine carrying it
// (and the ArcGIS value) only to those hosts, never past a redirect.
#include <gtest/gtest.h>

#include <chrono>

#include "http_server.hpp"
#include "earthdata_jwt.hpp"
#include "memory_secret_store.hpp"
#include "tiles/earthdata/token.hpp"
#include "tiles/remote/fetch.hpp"

namespace tolvane::tiles::earthdata {
namespace {

using data::secrets::SecretError;
using data::secrets::SecretStore;

using MemoryStore = tolvane::testing::MemorySecretStore;

using tolvane::testing::b64url;
using tolvane::testing::jwt;
using tolvane::testing::now;

// The notice of a call that must succeed.
std::optional<std::string> ok(const std::expected<std::optional<std::string>, std::string>& r) {
  if (!r) return "error: " + r.error();
  return *r;
}

struct Token : ::testing::Test {
  void SetUp() override { reset(nullptr); }
  void TearDown() override { reset(nullptr); }
  static void reset(std::shared_ptr<SecretStore> store) {
    set_secret_store(nullptr);
    (void)forget_token();
    set_secret_store(std::move(store));
  }
};

TEST(EarthdataTokenText, ExpiryAndForm) {
  // Payload from Python: base64.urlsafe_b64encode(json.dumps({"exp": 1767225600, "uid": "jürgen"})).
  EXPECT_EQ(token_expiry("h.eyJleHAiOiAxNzY3MjI1NjAwLCAidWlkIjogImpcdTAwZmNyZ2VuIn0.s"), 1767225600);
  EXPECT_EQ(token_expiry("h." + b64url(R"({"exp":-5})")), -5);
  EXPECT_EQ(token_expiry("h." + b64url(R"({"exp":1.5})")), std::nullopt);
  EXPECT_EQ(token_expiry("h." + b64url(R"({"exp":"1767225600"})")), std::nullopt);
  EXPECT_EQ(token_expiry("h." + b64url(R"({"exp":9223372036854775808})")), std::nullopt);
  EXPECT_EQ(token_expiry("h.e$yJ"), std::nullopt);
  EXPECT_EQ(token_expiry("no-dots-at-all"), std::nullopt);
  // Either alphabet, padding ends the payload.
  EXPECT_EQ(token_expiry("h.eyJleHAiOjEwfQ=="), 10);

  EXPECT_EQ(ok(normalize_token("  ")), std::optional<std::string>());
  EXPECT_EQ(ok(normalize_token(" Bearer  abc.DEF-_~+/= ")), std::optional<std::string>("abc.DEF-_~+/="));
  EXPECT_EQ(normalize_token(std::string(16384, 'a'))->value().size(), 16384u);
  for (std::string bad : {std::string(16385, 'a'), std::string("two words"), std::string("tök")})
    EXPECT_EQ(normalize_token(bad).error(),
              "an Earthdata Login token is one word of letters, digits and - _ . ~ + / = (Generate Token on Earthdata "
              "Login)");
}

TEST(EarthdataTokenText, WhichHostsGetIt) {
  struct Case {
    std::string address;
    bool data, login;
  } cases[] = {
      {"https://data.lpdaac.earthdatacloud.nasa.gov/lp-prod-protected/HLSL30.020/x.tif", true, false},
      {"HTTPS://E4FTL01.CR.USGS.GOV.earthdata.nasa.gov./x", true, false},
      {"https://earthdata.nasa.gov/x", true, false},
      {"https://urs.earthdata.nasa.gov/oauth/authorize", false, true},
      {"https://cmr.earthdata.nasa.gov/search/granules.json", false, false},
      {"https://gibs.earthdata.nasa.gov/wmts", false, false},
      {"https://a.search.earthdata.nasa.gov/", false, false},
      {"http://data.earthdatacloud.nasa.gov/x", false, false},
      {"https://data.earthdatacloud.nasa.gov:443/x", false, false},
      {"https://user@data.earthdatacloud.nasa.gov/x", false, false},
      {"https://notearthdata.nasa.gov/x", false, false},
      {"https://earthdata.nasa.gov.example.com/x", false, false},
      {"https://evil.example.com/?u=https://data.earthdatacloud.nasa.gov", false, false},
      {"http://me@URS.earthdata.nasa.gov.:8080/login", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_earthdata_address(c.address), c.data) << c.address;
    EXPECT_EQ(is_login_address(c.address), c.login) << c.address;
  }
}

TEST_F(Token, KeptRememberedAndSentOnlyToDataHosts) {
  auto store = std::make_shared<MemoryStore>();
  reset(store);
  std::string token = jwt(now() + 3600);
  ASSERT_EQ(ok(set_token(" " + token + " ", true)), std::optional<std::string>());
  EXPECT_EQ(store->entries["earthdata/token"], token);
  EXPECT_TRUE(has_token());
  EXPECT_TRUE(is_remembered());
  EXPECT_EQ(token_expiry(), now() + 3600);
  EXPECT_EQ(authorization_for("https://data.ornldaac.earthdata.nasa.gov/protected/x.nc"), "Bearer " + token);
  EXPECT_EQ(authorization_for("https://cmr.earthdata.nasa.gov/search"), std::nullopt);
  EXPECT_EQ(authorization_for("https://tiles.example.com/1/2/3.png"), std::nullopt);

  // Given again without remember: the remembered copy is deleted.
  EXPECT_EQ(ok(set_token(token, false)), std::optional<std::string>());
  EXPECT_FALSE(store->entries.contains("earthdata/token"));
  EXPECT_FALSE(is_remembered());

  // A new process (a new store given) reads the remembered token back once.
  store->entries["earthdata/token"] = token;
  set_secret_store(nullptr);
  (void)forget_token();
  set_secret_store(store);
  EXPECT_FALSE(has_token());
  EXPECT_EQ(load_remembered_token(), ReadBack::Loaded);
  EXPECT_TRUE(has_token());
  EXPECT_TRUE(is_remembered());
  EXPECT_EQ(load_remembered_token(), ReadBack::Nothing);
  EXPECT_EQ(store->reads, 1);

  EXPECT_EQ(forget_token(), std::nullopt);
  EXPECT_FALSE(has_token());
  EXPECT_TRUE(store->entries.empty());
  EXPECT_EQ(set_token("  ", false).error(), "token is required (Earthdata Login › Generate Token)");
}

TEST_F(Token, ExpiredTokensAreForgotten) {
  auto store = std::make_shared<MemoryStore>();
  store->entries["earthdata/token"] = jwt(now() - 10);
  reset(store);
  store->entries["earthdata/token"] = jwt(now() - 10);
  EXPECT_EQ(authorization_for("https://data.earthdatacloud.nasa.gov/x.tif"), std::nullopt);
  EXPECT_TRUE(expired_token_forgotten());
  EXPECT_TRUE(store->entries.empty());
  EXPECT_EQ(refusal_message("https://data.earthdatacloud.nasa.gov/dir/HLS.B04.tif?x=1"),
            "HLS.B04.tif: the Earthdata Login token expired and was forgotten: give a new one in Web Data › NASA "
            "Earthaccess (or earthdata.login)");

  // A held token that runs out is forgotten, remembered copy included.
  ASSERT_TRUE(set_token(jwt(now() - 1), true));
  EXPECT_TRUE(is_remembered());
  EXPECT_FALSE(expired_token_forgotten());
  EXPECT_TRUE(forget_expired_token());
  EXPECT_FALSE(has_token());
  EXPECT_TRUE(expired_token_forgotten());
  EXPECT_FALSE(is_remembered());
  EXPECT_TRUE(store->entries.empty());

  // A token without a readable expiry never counts as expired.
  ASSERT_TRUE(set_token("opaque-token", false));
  EXPECT_FALSE(forget_expired_token());
  EXPECT_EQ(refusal_message("https://data.earthdatacloud.nasa.gov/dir/"),
            ": Earthdata Login didn't accept the token (it may have expired, or the dataset needs its EULA accepted on "
            "Earthdata Login)");
  (void)forget_token();
  EXPECT_EQ(refusal_message("https://data.earthdatacloud.nasa.gov/a.nc#f"),
            "a.nc: NASA asks for an Earthdata Login token for this file: give one in Web Data › NASA Earthaccess (or "
            "earthdata.login)");
}

TEST_F(Token, StoreFailuresBecomeNotices) {
  const std::string not_remembered =
      "The token is kept for this session, but the system's credential store didn't remember it.";
  const std::string not_deleted =
      "The token remembered on this computer couldn't be deleted from the system's credential store.";
  EXPECT_EQ(ok(set_token("abc", true)),
            std::optional<std::string>(
                "The token is kept for this session only: there is no credential store here to remember it in."));
  EXPECT_EQ(ok(set_token("abc", false)), std::optional<std::string>());

  auto store = std::make_shared<MemoryStore>();
  reset(store);
  ASSERT_EQ(ok(set_token("abc", true)), std::optional<std::string>());
  store->fail = SecretError::failed("the system keychain failed: denied");
  EXPECT_EQ(ok(set_token("abc", true)), std::optional<std::string>(not_remembered));
  EXPECT_TRUE(has_token());
  EXPECT_TRUE(is_remembered());  // the old entry couldn't be deleted
  EXPECT_EQ(forget_token(), std::optional<std::string>(not_deleted));

  store->fail = SecretError::unavailable("no credential store");
  reset(store);
  EXPECT_EQ(ok(set_token("abc", false)), std::optional<std::string>());  // nothing was remembered
  EXPECT_EQ(forget_token(), std::optional<std::string>());
  EXPECT_EQ(ok(set_token("abc", true)), std::optional<std::string>(not_remembered));
}

// The fetch routine asks for the tokens at every hop.
struct Lookup {
  static inline std::string marked;  // addresses starting with this get the tokens
  static std::optional<std::string> earth(std::string_view a) {
    return a.starts_with(marked) ? std::optional<std::string>("Bearer E") : std::nullopt;
  }
  static std::optional<std::string> arcgis(std::string_view a) {
    return a.starts_with(marked) ? std::optional<std::string>("Bearer A") : std::nullopt;
  }
  static bool is_data(std::string_view a) { return a.starts_with(marked); }
  static bool is_login(std::string_view a) { return a.find("/login") != std::string_view::npos; }
  static std::string refusal(std::string_view a) { return "refused " + std::string(a.substr(a.rfind('/') + 1)); }
};

TEST(FetchTokens, OnlyTheirHostsAndNeverPastARedirect) {
  test::HttpServer other([](const test::HttpRequest&) {
    test::HttpResponse r;
    r.body = "file bytes";
    return r;
  });
  test::HttpServer data([&](const test::HttpRequest& r) {
    test::HttpResponse res;
    if (r.path == "/moved.tif") {
      res.status = 302;
      res.headers = {{"Location", other.url("/bucket/moved.tif?X-Amz-Signature=s")}};
    } else if (r.path.starts_with("/protected.tif")) {
      res.status = 401;
    } else if (r.path.starts_with("/needs-login.tif")) {
      res.status = 302;
      res.headers = {{"Location", "/login?next=x"}};
    } else {
      res.body = "granule";
    }
    return res;
  });
  Lookup::marked = data.url("/");
  remote::TokenLookup fake{&Lookup::earth, &Lookup::is_data, &Lookup::is_login, &Lookup::refusal, &Lookup::arcgis};
  remote::install_token_lookup(fake);
  auto agent_handle = remote::make_download_agent(std::chrono::seconds(10));
  const remote::Agent& agent = *agent_handle;

  auto got = remote::fetch(agent, data.url("/moved.tif"), false);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(std::string(got->begin(), got->end()), "file bytes");
  auto first = data.requests().back();
  EXPECT_EQ(first.headers["authorization"], "Bearer E");
  EXPECT_EQ(first.headers["x-esri-authorization"], "Bearer A");
  auto second = other.requests().back();
  EXPECT_EQ(second.headers.count("authorization"), 0u);
  EXPECT_EQ(second.headers.count("x-esri-authorization"), 0u);

  for (std::string path : {"/protected.tif", "/needs-login.tif"}) {
    auto refused = remote::fetch(agent, data.url(path) + "?a=1", false);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().status, 401);
    EXPECT_EQ(refused.error().message, "refused " + path.substr(1) + "?a=1");
  }
  auto head = remote::fetch_head(agent, data.url("/plain.tif"));
  EXPECT_EQ(data.requests().back().headers["authorization"], "Bearer E");

  remote::install_token_lookup(remote::default_token_lookup());
  ASSERT_TRUE(remote::fetch(agent, data.url("/plain.tif"), false));
  EXPECT_EQ(data.requests().back().headers.count("authorization"), 0u);
}

}  // namespace
}  // namespace tolvane::tiles::earthdata
