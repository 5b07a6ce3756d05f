// Storage addresses, saved addresses and request signing. Signatures are
// checked against the worked examples AWS publishes for Signature Version 4.
#include <gtest/gtest.h>

#include <string>

#include "data/s3/address.hpp"
#include "data/s3/profile.hpp"
#include "data/s3/saved_address.hpp"
#include "data/s3/sign.hpp"

namespace tolvane::data::s3 {
namespace {

TEST(S3Address, BucketsAndKeys) {
  struct Case {
    std::string address;
    const char* error;  // nullptr: parses
  } cases[] = {
      {"s3://", "s3://: '' isn't a bucket name"},
      {"S3://my-data", nullptr},
      {"s3://My-Data/x", "s3://My-Data/x: 'My-Data' isn't a bucket name"},
      {"s3://ab/x", "s3://ab/x: 'ab' isn't a bucket name"},
      {"s3://" + std::string(63, 'a') + "/x", nullptr},
      {"s3://" + std::string(64, 'a') + "/x", "64"},
      {"s3://-ab/x", "s3://-ab/x: '-ab' isn't a bucket name"},
      {"s3://ab-/x", "s3://ab-/x: 'ab-' isn't a bucket name"},
      {"s3://gelände/x", "s3://gelände/x: 'gelände' isn't a bucket name"},
      {"s3://bucket/" + std::string(1024, 'k'), nullptr},
      {"s3://bucket/" + std::string(1025, 'k'), "key"},
      {"s3://bucket/a\tb", "s3://bucket/a\tb: the key isn't one S3 takes"},
      {"s3://bucket/Höhen modell/dem 1.tif", nullptr},
      {"https://bucket/x", "https://bucket/x: not an s3:// address"},
  };
  for (const auto& c : cases) {
    auto r = parse_address(c.address);
    if (!c.error) {
      EXPECT_TRUE(r) << c.address << ": " << r.error();
    } else if (std::string(c.error) == "64") {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find("isn't a bucket name"), std::string::npos);
    } else if (std::string(c.error) == "key") {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().ends_with(": the key isn't one S3 takes"));
    } else {
      ASSERT_FALSE(r) << c.address;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  auto bare = parse_address("S3://my-data");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->bucket, "my-data");
  EXPECT_EQ(bare->key, "");
}

TEST(S3Address, EncodingAndDecoding) {
  EXPECT_EQ(uri_encode("a b/c~", false), "a%20b/c~");
  EXPECT_EQ(uri_encode("a b/c~", true), "a%20b%2Fc~");
  EXPECT_EQ(uri_encode("é", false), "%C3%A9");
  EXPECT_EQ(form_decode("a+b%2Fc%zz%4"), "a b/c%zz%4");
  EXPECT_EQ(decode_path_segment("a+b%20c"), "a+b c");
  EXPECT_EQ(form_decode("%FF"), "\xEF\xBF\xBD");
}

TEST(S3Address, Endpoints) {
  EXPECT_EQ(parse_endpoint("  HTTPS://Host:443/// ").value(), "https://host");
  EXPECT_EQ(parse_endpoint("http://host:80").value(), "http://host");
  EXPECT_EQ(parse_endpoint("https://host:80").value(), "https://host:80");
  EXPECT_EQ(parse_endpoint("http://host:443").value(), "http://host:443");
  for (const char* bad : {"ftp://host", "host", "", "https://"}) {
    auto r = parse_endpoint(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find(": an endpoint is an https:// (or http://) address"), std::string::npos) << r.error();
  }
  for (const char* bad : {"https://user@host", "https://host/path", "https://host?x"}) {
    auto r = parse_endpoint(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().find(std::string(bad) + ": an endpoint is a scheme and a host (and port), such as https://"), 0u)
        << r.error();
  }
  // The fetch gate's refusal is the endpoint's.
  auto metadata = parse_endpoint("http://169.254.169.254");
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error(), "http://169.254.169.254: that address is never fetched");
}

TEST(S3Address, ObjectAndServiceAddresses) {
  AddressTarget none, region{"eu-west-1", std::nullopt}, endpoint{std::nullopt, "http://127.0.0.1:9000"};
  EXPECT_EQ(object_address("my-data", "a b.tif", none), "https://my-data.s3.amazonaws.com/a%20b.tif");
  EXPECT_EQ(object_address("my.data", "k", none), "https://s3.amazonaws.com/my.data/k");
  EXPECT_EQ(object_address("my-data", "k", region), "https://my-data.s3.eu-west-1.amazonaws.com/k");
  EXPECT_EQ(object_address("my.data", "k", region), "https://s3.eu-west-1.amazonaws.com/my.data/k");
  EXPECT_EQ(object_address("my.data", "dir/k", endpoint), "http://127.0.0.1:9000/my.data/dir/k");
  EXPECT_EQ(service_address(region), "https://s3.eu-west-1.amazonaws.com/");
  EXPECT_EQ(service_address(endpoint), "http://127.0.0.1:9000/");
  EXPECT_EQ(resolve_address("s3://my-data/x", "us-west-2").value(), "https://my-data.s3.us-west-2.amazonaws.com/x");
}

TEST(S3Address, BucketsAndRegionsReadBack) {
  EXPECT_EQ(region_from_host("https://b.s3.us-west-2.amazonaws.com/k", "us-east-1"), "us-west-2");
  EXPECT_EQ(region_from_host("https://b.s3-eu-west-1.amazonaws.com/k", "us-east-1"), "eu-west-1");
  EXPECT_EQ(region_from_host("https://b.s3.amazonaws.com/k", "us-east-1"), "us-east-1");
  EXPECT_EQ(region_from_host("https://s3.dualstack.us-east-1.amazonaws.com/b", "ap-south-1"), "ap-south-1");
  EXPECT_EQ(check_region_name("'us-west-2'.").value(), "us-west-2");
  for (const char* bad : {"US-EAST-1", "us-east-100", "useast-1", "u-east-1"}) EXPECT_FALSE(check_region_name(bad)) << bad;
  EXPECT_EQ(check_region_name("us-gov-west-1").value(), "us-gov-west-1");
  EXPECT_EQ(region_from_error("The eu-central-1 location constraint is incompatible for the region specific endpoint")
                .value(),
            "eu-central-1");
  EXPECT_EQ(region_from_error("Please use the endpoint bucket.s3.eu-central-1.amazonaws.com to reach it").value(),
            "eu-central-1");
  EXPECT_FALSE(region_from_error("Access Denied"));
  EXPECT_EQ(bucket_of_address(std::nullopt, "https://Hoehen.S3.eu-west-1.amazonaws.com/x").value(), "hoehen");
  EXPECT_EQ(bucket_of_address(std::nullopt, "https://s3.amazonaws.com/my.data/x").value(), "my.data");
  EXPECT_EQ(bucket_of_address(std::string("http://127.0.0.1:9000"), "http://127.0.0.1:9000//kacheln/a?x").value(),
            "kacheln");
  EXPECT_FALSE(bucket_of_address(std::string("http://127.0.0.1:9000"), "http://127.0.0.1:9000/Kacheln/a"));
  EXPECT_TRUE(is_aws_s3_host("https", "https://b.s3.amazonaws.com", "b.s3.amazonaws.com"));
  EXPECT_FALSE(is_aws_s3_host("https", "https://b.s3.amazonaws.com:8443", "b.s3.amazonaws.com"));
  EXPECT_FALSE(is_aws_s3_host("http", "http://b.s3.amazonaws.com", "b.s3.amazonaws.com"));
}

}  // namespace
}  // namespace tolvane::data::s3

namespace tolvane::data::s3_address {
namespace {

TEST(S3SavedAddress, ReadAndWrite) {
  const std::string key = "00000000000000a1";
  auto text = format_saved(key, "http://127.0.0.1:9000", "s3://hoehen/alpen/dem.tif");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "tolvane-s3:00000000000000a1:21:http://127.0.0.1:9000:s3://hoehen/alpen/dem.tif");
  auto back = parse_saved(*text);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->key, key);
  EXPECT_EQ((*back)->name, "http://127.0.0.1:9000");
  EXPECT_EQ((*back)->target, "s3://hoehen/alpen/dem.tif");

  EXPECT_FALSE(parse_saved("s3://x/y"));
  EXPECT_FALSE(parse_saved("tolvane-s3"));
  struct Bad {
    std::string text;
    const char* error;
  } bad[] = {
      {"tolvane-s3:00000000000000A1:0::s3://b/k", "not a saved S3 address"},
      {"tolvane-s3:000000000000001:0::s3://b/k", "not a saved S3 address"},
      {"tolvane-s3::2049:" + std::string(2049, 'n') + ":s3://b/k", "not a saved S3 address"},
      {"tolvane-s3::00005:a:b:c:https://h/k", "not a saved S3 address"},
      {"tolvane-s3::ftp://h", "not a saved S3 address"},
      {"tolvane-s3::0::ftp://h/k", "not a saved S3 address"},
      {"tolvane-s3::0::tolvane-s3::0::s3://b/k", "not a saved S3 address"},
      {"tolvane-s3:0000000000000000:1:x:s3://b/k", "not a saved S3 address"},
      {"tolvane-s3:0000000000000000:0::https://h/k", "not a saved S3 address"},
      {"tolvane-s3::0::s3://b/k\n", "not a saved S3 address"},
      {"tolvane-s3::2:\xc3:s3://b/k", "not a saved S3 address"},
      {"tolvane-s3::0::s3://b/" + std::string(8192, 'k'), "the saved S3 address is too long"},
  };
  for (const auto& b : bad) {
    auto r = parse_saved(b.text);
    ASSERT_TRUE(r) << b.text;
    ASSERT_FALSE(*r) << b.text;
    EXPECT_EQ(r->error(), b.error) << b.text.substr(0, 60);
  }
  // Fields that hold colons read back whole; length fields may carry zeros.
  auto colons = parse_saved("tolvane-s3::0005:a:b:c:HTTPS://h/k");
  ASSERT_TRUE(colons && *colons);
  EXPECT_EQ((*colons)->name, "a:b:c");
  EXPECT_EQ((*colons)->target, "HTTPS://h/k");
  auto longest = parse_saved("tolvane-s3::2048:" + std::string(2048, 'n') + ":s3://b/k");
  EXPECT_TRUE(longest && *longest);
  EXPECT_TRUE(format_saved("0000000000000000", "", "s3://b/k"));
  EXPECT_EQ(format_saved("", "x", "ftp://h").error(), "not a saved S3 address");

  EXPECT_EQ(target_after_prefix("pmtiles:{\"z\":2}@tolvane-s3::0::https://h/a.pmtiles"), "https://h/a.pmtiles");
  EXPECT_EQ(target_after_prefix("cog:x@y@tolvane-s3::0::https://h/a.tif"), "cog:x@y@tolvane-s3::0::https://h/a.tif");
  EXPECT_EQ(target_of("tolvane-s3::0::s3://b/k"), "s3://b/k");
  EXPECT_EQ(target_of("tolvane-s3:broken"), "tolvane-s3:broken");
}

}  // namespace
}  // namespace tolvane::data::s3_address

namespace tolvane::data::s3 {
namespace {

const S3Credentials kExample{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", std::nullopt};
constexpr const char* kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(S3Signing, PublishedExamples) {
  // AWS's three worked GET examples for the bucket "examplebucket".
  struct Case {
    const char* uri;
    const char* query;
    bool range;
    const char* signature;
  } cases[] = {
      {"/test.txt", "", true, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"/", "lifecycle", false, "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"/", "max-keys=2&prefix=J", false, "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    SignableRequest r{"GET", c.uri, c.query, {{"Host", "examplebucket.s3.amazonaws.com"}}, kEmptyHash};
    if (c.range) r.headers.emplace_back("Range", "bytes=0-9");
    r.headers.emplace_back("x-amz-content-sha256", kEmptyHash);
    r.headers.emplace_back("x-amz-date", "20130524T000000Z");
    std::string signed_headers = c.range ? "host;range;x-amz-content-sha256;x-amz-date" : "host;x-amz-content-sha256;x-amz-date";
    EXPECT_EQ(sign_request(r, "us-east-1", "s3", "20130524T000000Z", kExample),
              std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                          "SignedHeaders=") +
                  signed_headers + ", Signature=" + c.signature)
        << c.uri << "?" << c.query;
  }
  EXPECT_EQ(sha256_hex(""), kEmptyHash);
}

TEST(S3Signing, DatesAndCanonicalAddresses) {
  EXPECT_EQ(amz_date(0), "19700101T000000Z");
  EXPECT_EQ(amz_date(951782400), "20000229T000000Z");
  EXPECT_EQ(amz_date(1700000000), "20231114T221320Z");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://b.s3.amazonaws.com/a%20b/a+b.tif#frag", "https://b.s3.amazonaws.com/a%20b/a%2Bb.tif"},
      {"https://b.s3.amazonaws.com/x%2Fy?list-type=2&prefix=a/b", "https://b.s3.amazonaws.com/x%2Fy?list-type=2&prefix=a/b"},
      {"https://b.s3.amazonaws.com?x=1", "https://b.s3.amazonaws.com/?x=1"},
      {"https://b.s3.amazonaws.com", "https://b.s3.amazonaws.com/"},
      {"http://127.0.0.1:9000/bucket/Höhe.tif", "http://127.0.0.1:9000/bucket/H%C3%B6he.tif"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_address(c.in).value(), c.out);
  EXPECT_EQ(canonical_address("b/k").error(), "b/k: not a web address");
}

std::string header(const HeaderList& h, std::string_view name) {
  for (const auto& [n, v] : h)
    if (n == name) return v;
  return "<none>";
}

TEST(S3Signing, SignedGetHeaders) {
  auto h = signed_get_headers("https://EXAMPLEBUCKET.s3.amazonaws.com:443/test.txt", "us-east-1", kExample,
                              "20130524T000000Z");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 4u);
  EXPECT_EQ(header(*h, "host"), "examplebucket.s3.amazonaws.com");
  EXPECT_EQ(header(*h, "x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(h->back().first, "authorization");
  EXPECT_NE(h->back().second.find("SignedHeaders=host;x-amz-content-sha256;x-amz-date,"), std::string::npos);
  S3Credentials temporary = kExample;
  temporary.session_token = "FQoGZXIvYXdzEXAMPLE";
  auto t = signed_get_headers("http://127.0.0.1:9000/b/k?prefix=a/b&list-type=2&&x", "eu-west-1", temporary,
                              "20130524T000000Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(header(*t, "host"), "127.0.0.1:9000");
  EXPECT_EQ(header(*t, "x-amz-security-token"), "FQoGZXIvYXdzEXAMPLE");
  EXPECT_NE(header(*t, "authorization").find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token"),
            std::string::npos);
  // The query is signed in its sorted, encoded form: the same request written
  // that way carries the same signature.
  auto same = signed_get_headers("http://127.0.0.1:9000/b/k?list-type=2&prefix=a%2Fb&x=", "eu-west-1", temporary,
                                 "20130524T000000Z");
  EXPECT_EQ(header(*same, "authorization"), header(*t, "authorization"));
  EXPECT_EQ(signed_get_headers("nowhere", "us-east-1", kExample, "20130524T000000Z").error(),
            "nowhere: not a web address");
}

}  // namespace
}  // namespace tolvane::data::s3

namespace tolvane::data::aws_profile {
namespace {

TEST(AwsProfile, SectionsAndLookups) {
  const std::string credentials =
      "[default]\r\naws_access_key_id = AKIADEFAULT\r\naws_secret_access_key=defaultsecret\r\n"
      "[[dev]]\n  AWS_Access_Key_Id  =  AKIADEV  \naws_secret_access_key=devsecret\n; comment\n# comment\nno equals\n"
      "k = a=b\n[dev]\nregion = eu-central-1\nk = second\n";
  const std::string config =
      "[profile dev]\nregion = us-west-2\nendpoint_url = http://127.0.0.1:9000\n[Profile ops]\nregion=x\n"
      "[default]\nregion = eu-north-1\n";
  auto e = section_entries(credentials, "dev");
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[2], (std::pair<std::string, std::string>{"k", "a=b"}));
  EXPECT_EQ(e[3].first, "region");
  AwsProfile dev = read(credentials, config, "dev");
  ASSERT_TRUE(dev.credentials);
  EXPECT_EQ(dev.credentials->access_key_id, "AKIADEV");
  EXPECT_EQ(dev.credentials->secret_access_key, "devsecret");
  EXPECT_FALSE(dev.credentials->session_token);
  EXPECT_EQ(dev.region.value(), "eu-central-1");  // the credentials file is asked first
  EXPECT_EQ(dev.endpoint_url.value(), "http://127.0.0.1:9000");
  AwsProfile def = read(credentials, config, "default");
  EXPECT_EQ(def.credentials->access_key_id, "AKIADEFAULT");
  EXPECT_EQ(def.region.value(), "eu-north-1");
  EXPECT_FALSE(read(credentials, config, "ops").region);  // "[Profile ops]" is another section

  // The key id in one file and the secret in the other still make keys; an
  // empty first value hides the other file's.
  AwsProfile split = read("[s]\naws_access_key_id=AKIASPLIT\n", "[profile s]\naws_secret_access_key=x\n", "s");
  EXPECT_TRUE(split.credentials);
  AwsProfile emptied = read("[s]\naws_access_key_id =\n", "[profile s]\naws_access_key_id=A\naws_secret_access_key=x\n", "s");
  EXPECT_FALSE(emptied.credentials);

  std::string long_text = "[p]\n";
  for (int i = 0; i < 9999; ++i) long_text += "x=1\n";
  EXPECT_EQ(read(long_text + "region=late\n", "", "p").region, std::nullopt);
  EXPECT_EQ(read("[p]\n" + std::string("region=early\n"), "", "p").region.value(), "early");
}

}  // namespace
}  // namespace tolvane::data::aws_profile
