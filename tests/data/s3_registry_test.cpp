// The storage connection registry and the fetch resolution that picks which
// connection serves an address and whether the request is signed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "data/s3/registry.hpp"
#include "data/s3/resolve.hpp"
#include "data/s3/saved_address.hpp"

namespace tolvane::data::s3 {
namespace s3_registry_test {

struct Fresh : ::testing::Test {
  void SetUp() override {
    reset_registry_for_tests();
    set_clock_for_tests([]() -> uint64_t { return 1700000000; });
  }
  void TearDown() override {
    reset_registry_for_tests();
    set_clock_for_tests(nullptr);
  }
};

S3Connection keys(std::string name, std::vector<std::string> buckets = {}, std::optional<std::string> endpoint = {}) {
  return S3Connection{std::move(name), "", std::move(buckets), std::move(endpoint),
                      S3Credentials{"AKIAEXAMPLE", "geheim/Schl\xC3\xBCssel", std::nullopt}};
}

using RegistryChecks = Fresh;

TEST_F(RegistryChecks, ConnectionsAreCheckedAndNormalised) {
  S3Connection c{" a ", " ", {"", " my-data ", "other"}, std::string(" http://127.0.0.1:9000/ "), std::nullopt};
  auto n = c.normalize();
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(n->name, "a");
  EXPECT_EQ(n->region, "us-east-1");
  EXPECT_EQ(n->buckets, (std::vector<std::string>{"my-data", "other"}));
  EXPECT_EQ(n->endpoint.value(), "http://127.0.0.1:9000");
  struct Bad {
    S3Connection c;
    const char* error;
  } bad[] = {
      {{"a\tb", "", {}, {}, {}}, "a connection needs a name of up to 64 characters"},
      {{std::string(65, 'n'), "", {}, {}, {}}, "a connection needs a name of up to 64 characters"},
      {{"a", "eu west 1", {}, {}, {}}, "'eu west 1' isn't a region name"},
      {{"a", std::string(33, 'r'), {}, {}, {}}, nullptr},
      {{"a", "", {"", " my-data ", "x"}, {}, {}}, "'x' isn't a bucket name"},
      {{"a", "", {}, {}, S3Credentials{"AKIA", "with space", {}}}, "the access key, secret or session token isn't well formed"},
      {{"a", "", {}, {}, S3Credentials{"AKIA", "s", std::string(4097, 't')}},
       "the access key, secret or session token isn't well formed"},
  };
  for (const auto& b : bad) {
    auto r = b.c.normalize();
    ASSERT_FALSE(r) << b.c.name;
    if (b.error) {
      EXPECT_EQ(r.error(), b.error);
    }
  }
  std::string umlauts;
  for (int i = 0; i < 64; ++i) umlauts += "\xC3\xA4";  // 64 characters, 128 bytes
  EXPECT_TRUE((S3Connection{umlauts, "", {}, {}, {}}.normalize()));
  EXPECT_TRUE((S3Connection{"a", "", {}, {}, S3Credentials{"AKIA", "s", std::string(4096, 't')}}.normalize()));
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) many.push_back("bucket-" + std::to_string(100 + i));
  EXPECT_EQ((S3Connection{"a", "", many, {}, {}}.normalize()->buckets.size()), 64u);
}

TEST_F(RegistryChecks, LimitsTokensAndGrants) {
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(add_connection(S3Connection{"c" + std::to_string(i), "", {}, {}, {}}));
  EXPECT_EQ(add_connection(S3Connection{"c32", "", {}, {}, {}}).error(), "up to 32 connections");
  EXPECT_TRUE(add_connection(S3Connection{"c5", "eu-west-1", {}, {}, {}}));
  EXPECT_EQ(saved_connections().back().name, "c5");
  reset_registry_for_tests();

  for (const char* bad : {"0000000000000000", "00000000000000A1", "000000000000001"})
    EXPECT_EQ(register_saved_connection(keys("s"), bad, "c1").error(), "not a saved S3 connection token");
  EXPECT_EQ(register_saved_connection(keys("s"), "00000000000000a1", std::string(65, 'i')).error(),
            "a saved connection needs an id");
  auto token = new_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 16u);
  ASSERT_TRUE(register_saved_connection(keys("saved", {}, "http://127.0.0.1:9000"), *token, "c1"));
  EXPECT_EQ(lookup_login_field("saved").value(), *token);
  ASSERT_TRUE(grant_bucket(*token, "kacheln"));
  EXPECT_TRUE(connection_for_token(*token, "kacheln")->granted);
  // Logging in again with the same endpoint keeps the grants; another endpoint drops them.
  ASSERT_TRUE(register_saved_connection(keys("saved", {}, "http://127.0.0.1:9000"), *token, "c1"));
  EXPECT_TRUE(connection_for_token(*token, "kacheln")->granted);
  ASSERT_TRUE(register_saved_connection(keys("saved", {}, "http://127.0.0.1:9001"), *token, "c1"));
  EXPECT_FALSE(connection_for_token(*token, "kacheln")->granted);
  EXPECT_TRUE(token_matches(std::string_view(*token), "c1", "saved"));
  EXPECT_FALSE(token_matches(std::string_view(*token), "c2", "saved"));
  // The same token under another name takes the token away from the first.
  ASSERT_TRUE(register_saved_connection(keys("renamed"), *token, "c1"));
  EXPECT_FALSE(find_saved_connection("saved"));
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(grant_bucket(*token, "bucket-" + std::to_string(1000 + i)));
  EXPECT_EQ(grant_bucket(*token, "one-more").error(), "too many buckets for one connection");
  EXPECT_TRUE(grant_bucket(*token, "bucket-1000"));
  EXPECT_EQ(grant_bucket("", "kacheln").error(), "Choose a saved S3 connection before opening this source.");
  EXPECT_EQ(grant_bucket(*token, "Kacheln").error(), "'Kacheln' isn't a bucket name");
  EXPECT_EQ(connection_for_token("00000000000000ff", std::nullopt).error(),
            "Choose a saved S3 connection before opening this source.");
}

TEST_F(RegistryChecks, BucketsAreServedByUntokenedConnectionsAndChoices) {
  auto token = *new_token();
  ASSERT_TRUE(register_saved_connection(keys("bound", {"hoehen"}), token, "c1"));
  EXPECT_FALSE(connection_for_bucket("hoehen")) << "a token-bound connection serves only saved addresses";
  ASSERT_TRUE(add_connection(S3Connection{"a", "", {}, {}, {}}));
  ASSERT_TRUE(add_connection(S3Connection{"b", "", {}, {}, {}}));
  choose_connection_for_bucket("a", "hoehen");
  EXPECT_EQ(connection_for_bucket("hoehen")->name, "a");
  choose_connection_for_bucket("b", "hoehen");
  EXPECT_EQ(connection_for_bucket("hoehen")->name, "b");
  EXPECT_FALSE(find_saved_connection("a")->grants_bucket("hoehen"));
  EXPECT_TRUE(remove_connection("b"));
  EXPECT_FALSE(remove_connection("b"));
  EXPECT_FALSE(connection_for_bucket("hoehen"));
  auto j = connection_json(*find_saved_connection("a"));
  EXPECT_EQ(j.dump(), R"({"buckets":[],"endpoint":null,"name":"a","region":"us-east-1","signed":false})");
  EXPECT_EQ(connection_json(*find_saved_connection("bound")).dump().find("AKIA"), std::string::npos);
}

using FetchResolution = Fresh;

std::string header(const HeaderList& h, std::string_view name) {
  for (const auto& [n, v] : h)
    if (n == name) return v;
  return "";
}

TEST_F(FetchResolution, WhichConnectionSignsWhat) {
  ASSERT_TRUE(add_connection(keys("aws", {"my-data"})));
  ASSERT_TRUE(add_connection(S3Connection{"open", "eu-west-1", {"offen"}, {}, {}}));
  ASSERT_TRUE(add_connection(keys("minio", {}, "http://127.0.0.1:9000")));
  auto token = *new_token();
  ASSERT_TRUE(register_saved_connection(keys("bound", {"nur-gebunden"}), token, "c1"));

  auto anon = prepare_fetch("tolvane-anonymous:s3://my-data/a b.tif");
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->address, "https://my-data.s3.amazonaws.com/a%20b.tif");
  EXPECT_FALSE(anon->signed_request);
  EXPECT_TRUE(anon->headers.empty());
  EXPECT_EQ(prepare_fetch("tolvane-anonymous:tolvane-s3::0::s3://b/k").error(), "not a saved S3 address");

  auto granted = prepare_fetch("s3://my-data/a+b.tif");
  ASSERT_TRUE(granted);
  EXPECT_TRUE(granted->signed_request);
  EXPECT_EQ(granted->address, "https://my-data.s3.us-east-1.amazonaws.com/a%2Bb.tif");
  EXPECT_EQ(header(granted->headers, "x-amz-date"), "20231114T221320Z");
  EXPECT_NE(header(granted->headers, "authorization").find("/20231114/us-east-1/s3/aws4_request"), std::string::npos);

  auto bound_only = prepare_fetch("s3://nur-gebunden/k");
  EXPECT_EQ(bound_only->address, "https://nur-gebunden.s3.amazonaws.com/k");
  EXPECT_FALSE(bound_only->signed_request);
  auto open = prepare_fetch("s3://offen/k");
  EXPECT_EQ(open->address, "https://offen.s3.eu-west-1.amazonaws.com/k");
  EXPECT_FALSE(open->signed_request);

  auto on_endpoint = prepare_fetch("http://127.0.0.1:9000/kacheln/z.pmtiles#frag");
  EXPECT_TRUE(on_endpoint->signed_request);
  EXPECT_EQ(on_endpoint->address, "http://127.0.0.1:9000/kacheln/z.pmtiles");
  auto with_user = prepare_fetch("http://someone@127.0.0.1:9000/kacheln/z.pmtiles");
  EXPECT_FALSE(with_user->signed_request);
  EXPECT_EQ(with_user->address, "http://someone@127.0.0.1:9000/kacheln/z.pmtiles");
  auto other_region = prepare_fetch("https://my-data.s3.ap-southeast-2.amazonaws.com/x");
  EXPECT_NE(header(other_region->headers, "authorization").find("/ap-southeast-2/s3/"), std::string::npos);
  EXPECT_FALSE(prepare_fetch("https://example.org/data.fgb")->signed_request);
  EXPECT_EQ(fetch_address("s3://my-data/k").value(), "https://my-data.s3.us-east-1.amazonaws.com/k");
}

TEST_F(FetchResolution, SavedAddresses) {
  auto token = *new_token();
  ASSERT_TRUE(register_saved_connection(keys("minio", {"hoehen"}, "http://127.0.0.1:9000"), token, "c1"));
  auto saved = [&](std::string_view key, std::string_view endpoint, std::string_view target) {
    return s3_address::format_saved(key, endpoint, target).value();
  };
  auto r = prepare_fetch(saved(token, "http://127.0.0.1:9000", "s3://hoehen/alpen/dem.tif"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->address, "http://127.0.0.1:9000/hoehen/alpen/dem.tif");
  EXPECT_TRUE(r->signed_request);
  EXPECT_EQ(header(r->headers, "host"), "127.0.0.1:9000");

  const std::string no_longer = "The saved S3 connection no longer matches this source.";
  const std::string choose = "Choose a saved S3 connection before opening this source.";
  EXPECT_EQ(prepare_fetch(saved(token, "http://127.0.0.1:9001", "s3://hoehen/k")).error(), no_longer);
  EXPECT_EQ(prepare_fetch(saved(token, "http://127.0.0.1:9000", "s3://fremd/k")).error(), no_longer);
  EXPECT_EQ(prepare_fetch(saved("", "http://127.0.0.1:9000", "s3://hoehen/k")).error(), choose);
  EXPECT_EQ(prepare_fetch(saved("00000000000000ff", "", "s3://hoehen/k")).error(), choose);
  ASSERT_TRUE(grant_bucket(token, "fremd"));
  EXPECT_TRUE(prepare_fetch(saved(token, "http://127.0.0.1:9000", "s3://fremd/k")));
  EXPECT_TRUE(prepare_fetch(saved(token, "http://127.0.0.1:9000", "http://127.0.0.1:9000/hoehen/k")));
  EXPECT_EQ(prepare_fetch(saved(token, "http://127.0.0.1:9000", "http://u@127.0.0.1:9000/hoehen/k")).error(), no_longer);
  EXPECT_EQ(prepare_fetch(saved(token, "http://127.0.0.1:9000", "http://127.0.0.1:9002/hoehen/k")).error(), no_longer);

  // On Amazon: a key-less regional host only for the connection's own region;
  // another region's host is signed for that region.
  auto aws = *new_token();
  ASSERT_TRUE(register_saved_connection(
      S3Connection{"aws", "eu-west-1", {"hoehen"}, {}, S3Credentials{"AKIA", "s", {}}}, aws, "c2"));
  EXPECT_TRUE(prepare_fetch(saved(aws, "", "https://s3.eu-west-1.amazonaws.com/")));
  EXPECT_EQ(prepare_fetch(saved(aws, "", "https://s3.us-west-2.amazonaws.com/")).error(), no_longer);
  auto far = prepare_fetch(saved(aws, "", "https://hoehen.s3.us-west-2.amazonaws.com/dem.tif"));
  ASSERT_TRUE(far) << far.error();
  EXPECT_NE(header(far->headers, "authorization").find("/us-west-2/s3/"), std::string::npos);
  EXPECT_EQ(prepare_fetch(saved(aws, "", "s3://hoehen/dem.tif"))->address,
            "https://hoehen.s3.eu-west-1.amazonaws.com/dem.tif");

  // The gate's target needs no login.
  EXPECT_EQ(saved_address_target(saved("", "", "s3://hoehen/k"))->value(), "https://hoehen.s3.us-east-1.amazonaws.com/k");
  EXPECT_EQ(saved_address_target(saved("", "http://127.0.0.1:9000", "s3://hoehen/k"))->value(),
            "http://127.0.0.1:9000/hoehen/k");
  EXPECT_FALSE(saved_address_target("s3://hoehen/k"));
}

}  // namespace s3_registry_test
}  // namespace tolvane::data::s3
