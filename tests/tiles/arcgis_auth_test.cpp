// The ArcGIS sign-in: portal addresses, request bodies and token answers, the
// sign-in store with its scopes and renewals, and the whole browser sign-in
// against a fake portal and a fake browser on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <thread>

#include "free_port.hpp"
#include "http_server.hpp"
#include "tiles/arcgis_auth/portal_requests.hpp"
#include "tiles/arcgis_auth/requests.hpp"
#include "tiles/arcgis_auth/sign_in.hpp"
#include "tiles/arcgis_auth/store.hpp"

namespace tolvane::tiles::arcgis_auth {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;

constexpr int64_t kNow = 1'767'225'600;  // 2026-01-01

struct CleanStore : ::testing::Test {
  void SetUp() override {
    (void)forget_sign_ins(std::nullopt);
    set_settings(Settings{});
  }
  void TearDown() override {
    cancel_sign_in();
    (void)forget_sign_ins(std::nullopt);
    set_settings(Settings{});
  }
};

TEST(ArcgisRequests, PortalAddresses) {
  struct Case {
    std::string typed, want;
  } cases[] = {
      {"", "https://www.arcgis.com"},
      {"  https://arcgis.com ", "https://www.arcgis.com"},
      {"HTTPS://GIS.Example.COM:443/arcgis/home/", "https://gis.example.com/arcgis"},
      {"https://gis.example.com:8443/Portal/home/index.html", "https://gis.example.com:8443/Portal"},
      {"https://gis.example.com./portal/sharing/rest?f=json", "https://gis.example.com/portal"},
      {"https://gis.example.com:0443/", "https://gis.example.com:0443"},
      {"https://ramsey-county.maps.arcgis.com/home/index.html", "https://ramsey-county.maps.arcgis.com"},
      {"http://gis.example.com/portal", "http://gis.example.com/portal: a portal is given by its https:// address"},
      {"https://user@gis.example.com/portal", "https://user@gis.example.com/portal: a portal is given by its https:// address"},
      {"https://[::1]/portal", "https://[::1]/portal: a portal is given by its https:// address"},
      {"https://gis.example.com/my portal", "https://gis.example.com/my portal: a portal is given by its https:// address"},
      {"https://gis.example.com/my\u00a0portal",
       "https://gis.example.com/my\u00a0portal: a portal is given by its https:// address"},
      {"https://gis.example.com:x/", "https://gis.example.com:x/: a portal is given by its https:// address"},
  };
  for (const auto& c : cases) {
    auto got = portal_address(c.typed);
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.typed;
  }
  EXPECT_TRUE(is_arcgis_online("https://ramsey-county.maps.arcgis.com/x"));
  EXPECT_FALSE(is_arcgis_online("https://notarcgis.com/"));
  EXPECT_EQ(token_base("https://ramsey-county.maps.arcgis.com"), "https://www.arcgis.com");
  EXPECT_EQ(token_base("https://gis.example.com/portal"), "https://gis.example.com/portal");
  EXPECT_EQ(client_id("https://gis.example.com/portal", std::nullopt), std::nullopt);
  EXPECT_EQ(client_id("https://gis.example.com/portal", std::string_view(" abc ")), "abc");
  EXPECT_EQ(client_id("https://www.arcgis.com", std::string_view("  ")), Settings{}.builtin_client_id);
  EXPECT_EQ(Settings{}.builtin_client_id.size(), 16u);
}

TEST(ArcgisRequests, BodiesAndEncoding) {
  // Reference from Python's hashlib and base64.urlsafe_b64encode.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mJ92K-fQ9cKGVCxtAsBtDUVmzDO2zk"), "T16745pfRyX2nPWaMv7I7hUuyjV1dHan5spvdQZlIq8");
  EXPECT_EQ(form_value("Az_0.9~ +/=é"), "Az_0.9~%20%2B%2F%3D%C3%A9");
  EXPECT_EQ(authorize_address("https://gis.example.com/portal", "app.1", "http://127.0.0.1:7290/arcgis/callback", "CH",
                              "ST"),
            "https://gis.example.com/portal/sharing/rest/oauth2/authorize?client_id=app.1&response_type=code&"
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A7290%2Farcgis%2Fcallback&code_challenge=CH&code_challenge_method="
            "S256&state=ST&expiration=20160");
  EXPECT_EQ(token_request_body("c", "a b", "r", "v"),
            "f=json&grant_type=authorization_code&client_id=c&code=a%20b&redirect_uri=r&code_verifier=v");
  EXPECT_EQ(renewal_request_body("c", "r+1"), "f=json&grant_type=refresh_token&client_id=c&refresh_token=r%2B1");
  EXPECT_EQ(revoke_request_body("c", "t", true), "f=json&client_id=c&auth_token=t&token_type_hint=refresh_token");
  EXPECT_EQ(revoke_request_body("c", "t", false), "f=json&client_id=c&auth_token=t&token_type_hint=access_token");
  EXPECT_EQ(decode_query_component("%7e%2", true), "~%2");
  EXPECT_EQ(decode_query_component("a+b", true), "a b");
  EXPECT_EQ(decode_query_component("a+b", false), "a+b");
  EXPECT_EQ(decode_query_component("%ff!", false), "\uFFFD!");
  EXPECT_EQ(server_address("https://gis.example.com/Arcgis/REST/services"), "https://gis.example.com/Arcgis/");
  EXPECT_EQ(server_address("https://gis.example.com/sharing/rest"), "https://gis.example.com/");
  EXPECT_EQ(server_address("https://gis.example.com/arcgis/services"), std::nullopt);
}

TEST(ArcgisRequests, TokenAnswers) {
  std::string long_name(250, 'x');
  long_name.replace(0, 2, "é");
  struct Case {
    std::string body;
    std::string error;  // empty: success
    int64_t lifetime = 0;
  } cases[] = {
      {"nope", "the portal's token answer isn't JSON"},
      {"[1]", "the portal gave no access token"},
      {R"({"error":{"code":400,"message":"Invalid redirect_uri"}})", "the portal refused the sign-in: Invalid redirect_uri"},
      {R"({"error":{"error_description":7,"details":["code expired"]}})", "the portal refused the sign-in: code expired"},
      {R"({"error":"invalid_grant"})", "the portal refused the sign-in: (no message)"},
      {R"({"access_token":"a b"})", "the portal gave no access token"},
      {R"({"access_token":")" + std::string(8193, 'a') + "\"}", "the portal gave no access token"},
      {R"({"access_token":"tok","expires_in":1.5})", "", 1800},
      {R"({"access_token":"tok","expires_in":0})", "", 1800},
      {R"({"access_token":"tok","expires_in":-5})", "", 1800},
      {R"({"access_token":"tok"})", "", 1800},
      {R"({"access_token":"tok","expires_in":7200})", "", 7200},
      {R"({"access_token":"tok","expires_in":99999999})", "", 31622400},
  };
  for (const auto& c : cases) {
    auto got = read_token_answer(c.body, kNow);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.body;
      EXPECT_EQ(got->expires_at, kNow + c.lifetime) << c.body;
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  auto full = read_token_answer(R"({"access_token":"A.b-c","refresh_token":"bad token","username":")" + long_name + "\"}",
                                kNow);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->refresh_token, std::nullopt);
  EXPECT_EQ(full->username, long_name.substr(0, 201));  // 200 characters, the first of two bytes
  std::string message(400, 'm');
  auto cut = read_token_answer(R"({"error":{"message":")" + message + "\"}}", kNow);
  EXPECT_EQ(cut.error(), "the portal refused the sign-in: " + message.substr(0, 300));
  EXPECT_EQ(read_token_answer(R"({"access_token":"t","expires_in":100})", std::numeric_limits<int64_t>::max() - 5)
                ->expires_at,
            std::numeric_limits<int64_t>::max());
}

TEST(ArcgisScopes, Matching) {
  AddressScope server{"https://gis.example.com", "/arcgis/"};
  OrgScope org{"Xk3Ab9"};
  struct Case {
    TokenScope scope;
    std::string address;
    bool want;
  } cases[] = {
      {server, "https://gis.example.com/ArcGIS/rest/services", true},
      {server, "https://gis.example.com/arcgis", true},
      {server, "https://gis.example.com/arcgis2/rest", false},
      {server, "https://gis.example.com/arcgis/rest/../../admin", false},
      {server, "https://gis.example.com/arcgis/%2E%2e/admin", false},
      {server, "https://gis.example.com:8443/arcgis/rest", false},
      {server, "https://other.example.com/arcgis/rest", false},
      {org, "https://services3.arcgis.com/Xk3Ab9/arcgis/rest/services/Parcels/FeatureServer", true},
      {org, "https://tiles.arcgis.com/tiles/Xk3Ab9/arcgis/rest/services/Hillshade/MapServer", true},
      {org, "https://services3.arcgis.com/a/b/Xk3Ab9/arcgis/rest", false},
      {org, "https://services3.arcgis.com/xk3ab9/arcgis/rest", false},
      {org, "https://services3.arcgis.com:444/Xk3Ab9/arcgis/rest", false},
      {org, "https://evil.example.com/Xk3Ab9/arcgis/rest", false},
  };
  for (const auto& c : cases) {
    auto parsed = https_origin_and_path(c.address);
    ASSERT_TRUE(parsed) << c.address;
    EXPECT_EQ(scope_matches(c.scope, parsed->first, parsed->second), c.want) << c.address;
  }
  auto online = build_scopes("https://ramsey.maps.arcgis.com", std::string_view("Xk3Ab9"), {});
  ASSERT_EQ(online.size(), 3u);
  EXPECT_EQ(std::get<AddressScope>(online[1]).origin, "https://www.arcgis.com");
  EXPECT_EQ(std::get<AddressScope>(online[1]).path, "/sharing/rest/");
  EXPECT_EQ(read_servers(R"({"servers":[{"url":"https://maps.example.com/server"},{"url":"http://x"},7]})"),
            std::vector<std::string>{"https://maps.example.com/server"});
  auto enterprise = token_scopes("https://gis.example.com/portal",
                                 std::string_view(R"({"servers":[{"url":"https://gis.example.com/portal"},
                                                                 {"url":"https://maps.example.com/Server"}]})"));
  ASSERT_EQ(enterprise.size(), 3u);
  EXPECT_EQ(std::get<AddressScope>(enterprise[2]).path, "/server/");
  EXPECT_EQ(token_scopes("https://gis.example.com/portal", std::nullopt).size(), 1u);
}

TokenAnswer answer(std::string access, std::optional<std::string> refresh, int64_t expires_at) {
  return TokenAnswer{std::move(access), "gis.analyst", std::move(refresh), expires_at};
}

TEST_F(CleanStore, WhoseTokenGoesWhere) {
  keep_sign_in("https://gis.example.com", "app", answer("short", "r1", kNow + 3600),
               build_scopes("https://gis.example.com", std::nullopt, {}));
  keep_sign_in("https://gis.example.com/portal", "app", answer("long", "r2", kNow + 3600),
               build_scopes("https://gis.example.com/portal", std::nullopt, {}));
  EXPECT_EQ(authorization_for("https://gis.example.com/server/rest/services", kNow), "Bearer long");
  EXPECT_EQ(authorization_for("https://elsewhere.example.com/server/rest/services", kNow), std::nullopt);
  EXPECT_EQ(authorization_for("http://gis.example.com/server/rest/services", kNow), std::nullopt);
  EXPECT_EQ(authorization_for("https://gis.example.com/a", kNow + 3600), std::nullopt);  // expired
  // A token given for a server wins over sign-ins covering the same host.
  ASSERT_EQ(use_token("https://gis.example.com/server/rest/services/Roads/MapServer", " given "),
            "https://gis.example.com/server");
  EXPECT_EQ(authorization_for("https://gis.example.com/server/rest/services", kNow), "Bearer given");
  EXPECT_EQ(authorization_for("https://gis.example.com/other/rest", kNow), "Bearer long");
  auto list = sign_ins();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[2].given_token);
  EXPECT_EQ(list[2].expires_at, std::nullopt);
  EXPECT_TRUE(list[0].renews);

  // Forgetting with a trailing slash; given tokens are never revoked.
  auto gone = forget_sign_ins(std::string_view("https://gis.example.com/server/"));
  EXPECT_EQ(gone.removed, 1u);
  EXPECT_TRUE(gone.revocations.empty());
  auto rest = forget_sign_ins(std::nullopt);
  EXPECT_EQ(rest.removed, 2u);
  ASSERT_EQ(rest.revocations.size(), 2u);
  EXPECT_EQ(rest.revocations[1].address, "https://gis.example.com/portal/sharing/rest/oauth2/revokeToken");
  EXPECT_EQ(rest.revocations[1].form, "f=json&client_id=app&auth_token=r2&token_type_hint=refresh_token");
}

TEST_F(CleanStore, SixtyFourEntriesAndReplacement) {
  for (int i = 0; i < 65; ++i)
    keep_sign_in("https://p" + std::to_string(i) + ".example.com", "app", answer("t", std::nullopt, kNow + 60), {});
  auto list = sign_ins();
  ASSERT_EQ(list.size(), 64u);
  EXPECT_EQ(list.front().portal, "https://p1.example.com");
  keep_sign_in("https://p5.example.com", "app", answer("t2", std::nullopt, kNow + 60), {});
  list = sign_ins();
  ASSERT_EQ(list.size(), 64u);
  EXPECT_EQ(list.back().portal, "https://p5.example.com");
  EXPECT_EQ(list[4].portal, "https://p6.example.com");
}

TEST_F(CleanStore, RenewalTiming) {
  const std::string portal = "https://gis.example.com/portal";
  const std::string address = "https://gis.example.com/portal/sharing/rest/content";
  keep_sign_in(portal, "app", answer("a1", "r1", kNow + 61), build_scopes(portal, std::nullopt, {}));
  EXPECT_EQ(renewal_due(address, kNow), std::nullopt);
  auto due = renewal_due(address, kNow + 1);
  ASSERT_TRUE(due);
  EXPECT_EQ(due->address, "https://gis.example.com/portal/sharing/rest/oauth2/token");
  EXPECT_EQ(due->form, "f=json&grant_type=refresh_token&client_id=app&refresh_token=r1");
  // A failed post pauses renewals for 30 seconds and keeps the old token.
  apply_renewal(*due, std::unexpected(std::string("couldn't reach the portal: timeout")), kNow + 1);
  EXPECT_EQ(renewal_due(address, kNow + 30), std::nullopt);
  EXPECT_TRUE(renewal_due(address, kNow + 31));
  EXPECT_EQ(authorization_for(address, kNow + 30), "Bearer a1");
  apply_renewal(*due, std::string("<html>"), kNow + 31);
  EXPECT_EQ(renewal_due(address, kNow + 60), std::nullopt);
  // A good answer replaces the token and keeps the refresh token it doesn't replace.
  apply_renewal(*due, std::string(R"({"access_token":"a2","expires_in":1800})"), kNow + 61);
  EXPECT_EQ(authorization_for(address, kNow + 100), "Bearer a2");
  EXPECT_EQ(renewal_due(address, kNow + 100), std::nullopt);
  // A renewal made from an older refresh token is dropped.
  apply_renewal(RenewalRequest{portal, due->address, due->form, "old"}, std::string(R"({"error":{}})"), kNow);
  EXPECT_EQ(sign_ins().size(), 1u);
  // A refusal ends the sign-in.
  apply_renewal(*due, std::string(R"({"error":{"message":"refresh token expired"}})"), kNow + 2000);
  EXPECT_TRUE(sign_ins().empty());
}

TEST_F(CleanStore, TokensTakenFromAddresses) {
  auto out = take_token_from_address("https://gis.example.com/arcgis/rest/services/Roads/MapServer?f=json&Token=ab%2Bc#x");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "https://gis.example.com/arcgis/rest/services/Roads/MapServer?f=json#x");
  EXPECT_EQ(authorization_for("https://gis.example.com/arcgis/rest/services/Other/MapServer", kNow), "Bearer ab+c");
  EXPECT_EQ(take_token_from_address("https://gis.example.com/arcgis/rest/services?token="),
            "https://gis.example.com/arcgis/rest/services");
  EXPECT_EQ(sign_ins().size(), 1u);
  EXPECT_EQ(take_token_from_address("https://gis.example.com/arcgis/services?token=abc").error(),
            "https://gis.example.com/arcgis/services: a token is given with an ArcGIS REST address on https:// "
            "(…/rest/services/… or …/sharing/rest)");
  EXPECT_EQ(use_token("https://gis.example.com/arcgis/rest", "two words").error(),
            "an ArcGIS token is one word of letters, digits and - _ . ~ + / =");
  EXPECT_EQ(take_token_from_address("https://gis.example.com/a"), "https://gis.example.com/a");
}

// A fake portal's token endpoint that checks what a real one checks.
struct FakePortal {
  std::string client = "app.1", code = "c0de", verifier, redirect;
  std::atomic<int> info_requests{0};
  HttpServer server{[this](const HttpRequest& r) { return answer(r); }};

  HttpResponse answer(const HttpRequest& r) {
    HttpResponse res;
    if (r.method == "POST" && r.path == "/sharing/rest/oauth2/token") {
      std::string want = "f=json&grant_type=authorization_code&client_id=" + form_value(client) + "&code=" +
                         form_value(code) + "&redirect_uri=" + form_value(redirect) + "&code_verifier=" +
                         form_value(verifier);
      bool form = r.headers.count("content-type") && r.headers.at("content-type") == "application/x-www-form-urlencoded";
      if (!form || (!verifier.empty() && r.body != want)) {
        res.status = 400;
        res.body = R"({"error":{"code":400,"error_description":"Invalid authorization code"}})";
        return res;
      }
      res.body = R"({"access_token":"AT.1","refresh_token":"RT.1","expires_in":1800,"username":"ana<&>"})";
      return res;
    }
    if (r.path == "/sharing/rest/oauth2/revokeToken") {
      res.body = R"({"success":true})";
      return res;
    }
    if (r.path.starts_with("/sharing/rest/portals/self")) {
      ++info_requests;
      res.status = 401;
      return res;
    }
    res.status = 503;
    return res;
  }
  std::string base() const { return server.url(""); }
};

TEST_F(CleanStore, ExchangeStoresAndCancelRevokes) {
  FakePortal portal;
  portal.verifier = "v3rifier";
  portal.redirect = "http://127.0.0.1:7290/arcgis/callback";
  SignInRequest req{portal.base(), "app.1", portal.redirect, "st", "v3rifier"};
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto wrong = exchange_token(req, "other", cancel);
  EXPECT_EQ(wrong.error(), "the portal refused the sign-in: Invalid authorization code");
  // The portal information failing (401) still ends in a kept session.
  auto ok = exchange_token(req, "c0de", cancel);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->username, "ana<&>");
  EXPECT_TRUE(ok->renews);
  EXPECT_EQ(portal.info_requests.load(), 1);
  ASSERT_EQ(sign_ins().size(), 1u);
  auto info = portal.server.requests()[2];
  EXPECT_EQ(info.path, "/sharing/rest/portals/self/servers?f=json");
  EXPECT_EQ(info.headers["x-esri-authorization"], "Bearer AT.1");

  // Cancelled while the portal answered: nothing kept, the refresh token revoked.
  (void)forget_sign_ins(std::nullopt);
  cancel->store(true);
  EXPECT_EQ(exchange_token(req, "c0de", cancel).error(), "the sign-in was cancelled");
  EXPECT_TRUE(sign_ins().empty());
  for (int i = 0; i < 200 && portal.server.requests().back().path != "/sharing/rest/oauth2/revokeToken"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto last = portal.server.requests().back();
  EXPECT_EQ(last.path, "/sharing/rest/oauth2/revokeToken");
  EXPECT_EQ(last.body, "f=json&client_id=app.1&auth_token=RT.1&token_type_hint=refresh_token");

  EXPECT_EQ(post_form(portal.base() + "/down", "f=json").error(), "the portal answered HTTP 503");
  EXPECT_TRUE(post_form("http://127.0.0.1:1/x", "f=json").error().starts_with("couldn't reach the portal: "));
}

using tolvane::testing::free_port;

// The browser's side: one request line to the callback server, the answer back.
std::string browse(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "no connection";
  }
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(n));
  ::close(fd);
  return got;
}

std::string query_value(const std::string& address, const std::string& key) {
  size_t at = address.find("&" + key + "=");
  std::string rest = address.substr(at + key.size() + 2);
  return decode_query_component(rest.substr(0, rest.find('&')), false);
}

template <class Pred>
bool wait_for(Pred pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(CleanStore, BrowserSignInThroughTheCallback) {
  FakePortal portal;
  // An ArcGIS Online portal on loopback: its token requests go to the fake
  // portal; its information request finds nothing listening.
  set_settings(Settings{"127.0.0.1", portal.base(), "app.1"});
  uint16_t port = free_port();
  portal.redirect = redirect_address(port);
  auto address = start_sign_in("https://127.0.0.1:1", "", port);
  ASSERT_TRUE(address) << address.error();
  EXPECT_TRUE(address->starts_with("https://127.0.0.1:1/sharing/rest/oauth2/authorize?client_id=app.1&"));
  EXPECT_TRUE(std::holds_alternative<Waiting>(sign_in_state()));
  std::string state = query_value(*address, "state");
  EXPECT_EQ(state.size(), 43u);
  EXPECT_EQ(query_value(*address, "code_challenge").size(), 43u);
  std::string path = "/arcgis/callback?code=c0de&state=" + form_value(state);

  struct Bad {
    std::string request, status, body;
  } bad[] = {
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
      {"POST " + path + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad request"},
      {"GET /arcgis/callback?code=c0de&state=" + state + "&state=" + state + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "State mismatch"},
      {"GET /arcgis/callback?code=c0de&state=x" + state.substr(1) + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "State mismatch"},
      {"GET /arcgis/callback?state=" + state + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Missing authorization code"},
      {"GET /\xff HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad request"},
  };
  for (const auto& b : bad) {
    std::string got = browse(port, b.request);
    EXPECT_TRUE(got.starts_with(b.status + "\r\n")) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\n" + b.body)) << got;
    EXPECT_NE(got.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  }
  EXPECT_TRUE(std::holds_alternative<Waiting>(sign_in_state()));

  // The portal checks the verifier behind the challenge it was shown.
  portal.verifier = "unknown";  // any body then differs from what it expects
  std::string refused = browse(port, "GET " + path + "&error= HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(refused.find("<h1>Sign-in failed</h1><p>the portal refused the sign-in: Invalid authorization code</p>"),
            std::string::npos)
      << refused;
  ASSERT_TRUE(wait_for([] { return std::holds_alternative<Failed>(sign_in_state()); }));

  // Again, and this time the portal accepts.
  port = free_port();
  portal.redirect = redirect_address(port);
  address = start_sign_in("https://127.0.0.1:1", "", port);
  ASSERT_TRUE(address);
  state = query_value(*address, "state");
  portal.verifier.clear();  // the verifier is the sign-in's secret: accept any form body
  std::string page = browse(port, "GET /arcgis/callback?code=c0de&state=" + form_value(state) + " HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n")) << page;
  EXPECT_NE(page.find("Cache-Control: no-store\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_NE(page.find("<title>Tarnwick: Signed in</title>"), std::string::npos);
  EXPECT_NE(page.find("Tarnwick is signed in to https://127.0.0.1:1 as ana&lt;&amp;&gt;. You can close this tab."),
            std::string::npos)
      << page;
  ASSERT_TRUE(wait_for([] { return std::holds_alternative<SignedIn>(sign_in_state()); }));
  EXPECT_EQ(std::get<SignedIn>(sign_in_state()).summary.portal, "https://127.0.0.1:1");
  const auto posts = portal.server.requests();
  const auto& post = posts.back();
  EXPECT_NE(post.body.find("&code=c0de&redirect_uri=" + form_value(portal.redirect) + "&code_verifier="),
            std::string::npos);
  // The token reaches the portal's own host and nothing else.
  EXPECT_EQ(authorization_for("https://127.0.0.1:1/sharing/rest/content/items"), "Bearer AT.1");
  EXPECT_EQ(authorization_for("https://127.0.0.2:1/sharing/rest/content/items"), std::nullopt);
  EXPECT_EQ(authorization_header("https://tiles.example.com/x"), std::nullopt);
}

TEST_F(CleanStore, DeclinedCancelledAndReplaced) {
  uint16_t port = free_port();
  auto address = start_sign_in("", "", port);
  ASSERT_TRUE(address);
  std::string state = query_value(*address, "state");
  std::string page = browse(port, "GET /arcgis/callback?error=access_denied&state=" + form_value(state) +
                                      " HTTP/1.1\r\n\r\n");
  EXPECT_NE(page.find("<h1>Sign-in failed</h1><p>the sign-in was declined</p>"), std::string::npos);
  ASSERT_TRUE(wait_for([] { return std::holds_alternative<Failed>(sign_in_state()); }));
  EXPECT_EQ(std::get<Failed>(sign_in_state()).error, "the sign-in was declined");

  // A second start on the same port cancels the first and takes the port over.
  ASSERT_TRUE(start_sign_in("", "", port));
  auto second = start_sign_in("https://gis.example.com/portal/home", "app.2", port);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(std::holds_alternative<Waiting>(sign_in_state()));
  EXPECT_EQ(std::get<Waiting>(sign_in_state()).portal, "https://gis.example.com/portal");
  cancel_sign_in();
  EXPECT_EQ(std::get<Failed>(sign_in_state()).error, "the sign-in was cancelled");
  cancel_sign_in();  // nothing pending: unchanged
  EXPECT_EQ(std::get<Failed>(sign_in_state()).error, "the sign-in was cancelled");
  // The cancelled server lets the port go.
  EXPECT_TRUE(wait_for([&] { return browse(port, "GET / HTTP/1.1\r\n\r\n") == "no connection"; }));

  EXPECT_EQ(start_sign_in("https://gis.example.com/portal", "", port).error(),
            "give the OAuth client id of an app registered on the portal (Content › New item › Developer credentials)");
  EXPECT_EQ(start_sign_in("", "bad id", port).error(),
            "give the OAuth client id of an app registered on the portal (Content › New item › Developer credentials)");
  EXPECT_EQ(start_sign_in("ftp://x", "", port).error(), "ftp://x: a portal is given by its https:// address");
}

TEST_F(CleanStore, ResultPages) {
  EXPECT_EQ(result_page("A<b>", "x & \"y\""),
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tarnwick: A&lt;b&gt;</title></head><body "
            "style=\"font-family:sans-serif;max-width:32em;margin:4em auto\"><h1>A&lt;b&gt;</h1><p>x &amp; "
            "&quot;y&quot;</p></body></html>");
  EXPECT_EQ(query_error({{"code", "1"}, {"error", "server_error"}, {"error", "x"}}), "server_error");
}

}  // namespace
}  // namespace tolvane::tiles::arcgis_auth
