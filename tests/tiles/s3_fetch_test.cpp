// Signed reads of a private bucket: the storage peer (s3rver on loopback)
// refuses every request to the private bucket that doesn't carry a valid
// Signature Version 4; curl's own signer is asked first, so the peer's check
// is itself checked against an independent implementation.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "data/s3/registry.hpp"
#include "data/s3/saved_address.hpp"
#include "data/s3_peer.hpp"
#include "http_server.hpp"
#include "tiles/remote/downloads.hpp"
#include "tiles/remote/fetch.hpp"

namespace tolvane::tiles {
namespace s3_fetch_test {

using tolvane::testing::S3Peer;

constexpr const char* kKeyId = "AKIAPEERTEST";
constexpr const char* kSecret = "geheim/Schl+ssel=1";
const std::string kCities = R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"Zürich"},"geometry":{"type":"Point","coordinates":[8.5417,47.3769]}}]})";

std::string text(const remote::Bytes& b) { return std::string(b.begin(), b.end()); }
const remote::Agent& agent() { return *remote::fetcher_agent(); }

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

struct S3Fetch : ::testing::Test {
  void SetUp() override {
    if (!S3Peer::available()) GTEST_SKIP() << "node and s3rver (scripts/setup.sh) are not installed";
    peer = std::make_unique<S3Peer>(kKeyId, kSecret,
                                    std::vector<testing::PeerBucket>{
                                        {"privat-daten", true, {{"orte/städte.geojson", kCities}}},
                                        {"offen", false, {{"orte.geojson", kCities}}},
                                    });
    ASSERT_TRUE(peer->running());
    data::s3::reset_registry_for_tests();
  }
  void TearDown() override { data::s3::reset_registry_for_tests(); }

  std::string login(const std::string& secret) {
    auto token = data::s3::new_token();
    data::s3::S3Connection c{"peer", "eu-central-1", {"privat-daten"}, peer->endpoint(),
                             data::s3::S3Credentials{kKeyId, secret, std::nullopt}};
    EXPECT_TRUE(data::s3::register_saved_connection(c, *token, "c1"));
    return data::s3_address::format_saved(*token, peer->endpoint(), "s3://privat-daten/orte/städte.geojson").value();
  }

  std::unique_ptr<S3Peer> peer;
};

TEST_F(S3Fetch, ThePeerChecksSignaturesLikeCurlMakesThem) {
  if (run("curl --version").find("7.") == std::string::npos && run("curl --version").find("8.") == std::string::npos)
    GTEST_SKIP() << "curl is not installed";
  const std::string address = peer->endpoint() + "/privat-daten/orte/st%C3%A4dte.geojson";
  auto curl = [&](const std::string& secret) {
    return run("curl -s --aws-sigv4 aws:amz:eu-central-1:s3 --user '" + std::string(kKeyId) + ":" + secret +
               "' -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' '" + address + "'");
  };
  EXPECT_EQ(curl(kSecret), kCities);
  EXPECT_NE(curl("falsch").find("SignatureDoesNotMatch"), std::string::npos);
}

TEST_F(S3Fetch, SavedAddressIsReadWithItsConnectionsKeys) {
  const std::string saved = login(kSecret);
  auto got = remote::fetch(agent(), saved, true);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(text(*got), kCities);
  // Ranges are signed too, and the HEAD request is signed as a HEAD.
  auto part = remote::fetch(agent(), saved + "#tolvane-range=0-9", true);
  ASSERT_TRUE(part) << part.error().message;
  EXPECT_EQ(text(*part), kCities.substr(0, 10));
  auto head = remote::fetch_head(*remote::head_agent(), saved);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_TRUE(head->byte_ranges);
}

TEST_F(S3Fetch, WrongKeysAndNoKeysAreRefused) {
  const std::string saved = login("falsch");
  auto wrong = remote::fetch(agent(), saved, true);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "http status: 403");
  EXPECT_EQ(wrong.error().status, 403);
  EXPECT_EQ(wrong.error().message.find("falsch"), std::string::npos);

  // Without a connection the bucket is read anonymously, and the peer refuses.
  auto anonymous = remote::fetch(agent(), peer->endpoint() + "/privat-daten/orte/st%C3%A4dte.geojson", false);
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(anonymous.error().status, 403);
  // A public bucket through a session connection without keys: unsigned, at the endpoint.
  ASSERT_TRUE(data::s3::add_connection({"offen", "", {"offen"}, peer->endpoint(), std::nullopt}));
  auto open = remote::fetch(agent(), "s3://offen/orte.geojson", false);
  ASSERT_TRUE(open) << open.error().message;
  EXPECT_EQ(text(*open), kCities);
  // A token that no login holds any more.
  data::s3::reset_registry_for_tests();
  auto stale = remote::fetch(agent(), saved, false);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, "Choose a saved S3 connection before opening this source.");
}

TEST(S3FetchRedirect, SignedRequestsDontFollowRedirects) {
  test::HttpServer server([](const test::HttpRequest&) {
    return test::HttpResponse{301, {{"Location", "http://127.0.0.1:1/elsewhere"}}, ""};
  });
  data::s3::reset_registry_for_tests();
  ASSERT_TRUE(data::s3::add_connection(
      {"lokal", "", {"hoehen"}, server.url(""), data::s3::S3Credentials{"AKIA", "s", std::nullopt}}));
  auto got = remote::fetch(agent(), "s3://hoehen/dem.tif", true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "s3://hoehen/dem.tif: the S3 endpoint answered with a redirect (HTTP 301), which a signed request doesn't "
            "follow: check the connection's region and endpoint");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].headers["authorization"].find("AWS4-HMAC-SHA256 Credential=AKIA/"), std::string::npos);
  data::s3::reset_registry_for_tests();
}

}  // namespace s3_fetch_test
}  // namespace tolvane::tiles
