#include <gtest/gtest.h>

#include "data/web/fetch_gate.hpp"

namespace tolvane::data::web {
namespace {

TEST(WebFetchGate, SchemesAndCharacters) {
  EXPECT_TRUE(check_fetch_address("HTTPS://tiles.example.org/a/b.png"));
  EXPECT_TRUE(check_fetch_address("https://example.org/a%20b.png"));
  struct Case {
    const char* address;
    const char* message;
  } cases[] = {
      {"https://example.org/a b.png", "https://example.org/a b.png: the address has spaces in it"},
      {"https://example.org/a\u00a0b", "https://example.org/a\u00a0b: the address has spaces in it"},
      {"https://example.org/a\tb", "https://example.org/a\tb: the address has spaces in it"},
      {"ftp://example.org/x", "ftp://example.org/x: only http:// and https:// addresses are fetched"},
      {"file:///etc/passwd", "file:///etc/passwd: only http:// and https:// addresses are fetched"},
      {"", ": only http:// and https:// addresses are fetched"},
      {"tolvane-anonymous:tolvane-s3:conn/bucket/key", "not a saved S3 address"},
  };
  for (const auto& c : cases) {
    auto r = check_fetch_address(c.address);
    ASSERT_FALSE(r) << c.address;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(WebFetchGate, LocalNetworkOnlyWhenNotFromThePublicWeb) {
  const char* local[] = {"http://localhost:8080/x", "http://[::1]/x", "http://127.0.0.1/x", "http://10.1.2.3/x",
                         "http://printer.local/x", "http://tiles.corp.internal/x", "http://[::ffff:10.0.0.1]:81/x",
                         "http://100.64.0.1/x"};
  for (const char* a : local) {
    EXPECT_TRUE(check_fetch_address(a)) << a;
    EXPECT_TRUE(check_fetch_address(a, "http://192.168.1.5/capabilities.xml")) << a;
    EXPECT_TRUE(check_fetch_address(a, "C:\\maps\\style.json")) << a;
    auto r = check_fetch_address(a, "https://maps.example.com/style.json");
    ASSERT_FALSE(r) << a;
    EXPECT_EQ(r.error(), std::string(a) + ": a document on the web can't point into the local network");
  }
}

TEST(WebFetchGate, NeverFetched) {
  const char* never[] = {"http://metadata/computeMetadata/v1/", "http://METADATA./x", "http://instance-data./x",
                         "http://169.254.169.254/latest/meta-data/", "http://0.0.0.0/x", "http://[fe80::1]/x",
                         "http://[::ffff:169.254.169.254]/x", "http://metadata.google.internal/x",
                         "http://255.255.255.255/x", "http://[::]/x"};
  for (const char* a : never) {
    for (auto referrer : {std::optional<std::string_view>{}, std::optional<std::string_view>{"http://10.0.0.1/"}}) {
      auto r = check_fetch_address(a, referrer);
      ASSERT_FALSE(r) << a;
      EXPECT_EQ(r.error(), std::string(a) + ": that address is never fetched");
    }
  }
}

TEST(WebFetchGate, HostClasses) {
  struct Case {
    const char* address;
    HostClass cls;
  } cases[] = {
      {"http://127.1/", HostClass::LocalNetwork},
      {"http://0x7f.1/", HostClass::LocalNetwork},
      {"http://2130706433/", HostClass::LocalNetwork},
      {"http://017700000001/", HostClass::LocalNetwork},
      {"http://1.2.3.4.5/", HostClass::Never},
      {"http://999.1.1.1/", HostClass::Never},
      {"http://1..2/", HostClass::Never},
      {"http://host.0xzz/", HostClass::Never},
      {"http://1.2.3.4/", HostClass::Public},
      {"http://100.128.0.1/", HostClass::Public},
      {"http://172.32.0.1/", HostClass::Public},
      {"http://172.31.255.1/", HostClass::LocalNetwork},
      {"http://[fd12::1]/", HostClass::LocalNetwork},
      {"http://[2001:db8::1]:443/", HostClass::Public},
      {"http://user@evil@10.0.0.1/", HostClass::LocalNetwork},
      {"http://10.0.0.1\\@tiles.example.org/", HostClass::Public},
      {"http://tiles.example.org:8080/", HostClass::Public},
      {"no scheme", HostClass::Never},
  };
  for (const auto& c : cases) EXPECT_EQ(host_class(c.address), c.cls) << c.address;
}

// Other spellings of a host get the class of the address the HTTP client
// connects to for them (each checked against `curl -v`, which names the
// address it tries): percent escapes are decoded, an IPv6 zone id names an
// interface, look-alike digits and dots become plain ones, and a third slash
// after the scheme is dropped.
TEST(WebFetchGate, EverySpellingOfAnAddressHasItsClass) {
  struct Case {
    const char* address;
    HostClass cls;
  } cases[] = {
      {"http://169.254.169.%32%35%34:28099/f", HostClass::Never},
      {"http://[::ffff:169.254.169.254%25lo]:28099/f", HostClass::Never},
      {"http://[::ffff:a9fe:a9fe%25lo]/f", HostClass::Never},
      {"http://[fe80::1%25eth0]/f", HostClass::Never},
      {"http://[fe80::1%eth0]/f", HostClass::Never},
      {"http://meta%64ata/x", HostClass::Never},
      {"http:///169.254.169.254/x", HostClass::Never},
      {"http://\xef\xbc\x91\xef\xbc\x96\xef\xbc\x99.254.169.254/x", HostClass::Never},
      {"http://127.0.0.%31:28080/f", HostClass::LocalNetwork},
      {"http://[::ffff:127.0.0.1%25lo]:28080/f", HostClass::LocalNetwork},
      {"http://[::1%25lo]/f", HostClass::LocalNetwork},
      {"http://%31%30.0.0.1/f", HostClass::LocalNetwork},
      {"http://%6c%6f%63%61%6c%68%6f%73%74/f", HostClass::LocalNetwork},
      {"http://127%e3%80%820%e3%80%820%e3%80%821/f", HostClass::LocalNetwork},
      {"http://\xe2\x93\x9b\xe2\x93\x9e\xe2\x93\x92\xe2\x93\x90\xe2\x93\x9b\xe2\x93\x97\xe2\x93\x9e\xe2\x93\xa2\xe2\x93\xa3/",
       HostClass::LocalNetwork},
      {"http://127.0.0.0x1/f", HostClass::LocalNetwork},
      // Legitimate forms keep their class.
      {"http://tiles%2Eexample.org/t", HostClass::Public},
      {"http://m\xc3\xbcller.example/t", HostClass::Public},
      {"http://[2001:db8::1%25eth0]/t", HostClass::Public},
      // A '%' that the client can't read as an escape or a zone id.
      {"http://127.0.0.%3/", HostClass::Never},
      {"http://tiles.example.org%/", HostClass::Never},
      {"http://[fe80::1%]/", HostClass::Never},
      {"http://[::1%]/", HostClass::Never},
      {"http://a%2fb@c/", HostClass::Public},
      {"http://a%2fb/", HostClass::Never},
  };
  for (const auto& c : cases) EXPECT_EQ(host_class(c.address), c.cls) << c.address;
  auto r = check_fetch_address("http://127.0.0.%31:28080/f", "http://maps.example.com/style.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "http://127.0.0.%31:28080/f: a document on the web can't point into the local network");
}

TEST(WebFetchGate, StorageAddressesAreJudgedAsHttps) {
  EXPECT_TRUE(check_fetch_address("S3://open-data/tiles/world.pmtiles"));
  EXPECT_TRUE(check_fetch_address("tolvane-anonymous:tolvane-anonymous:https://example.org/x"));
  auto spaced = check_fetch_address("tolvane-anonymous:https://example.org/a b");
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error(), "https://example.org/a b: the address has spaces in it");
  // A key's spaces are encoded in the object's address; a control character
  // is no key at all.
  EXPECT_TRUE(check_fetch_address("s3://bucket/a b"));
  auto s3 = check_fetch_address("s3://bucket/a\tb");
  ASSERT_FALSE(s3);
  EXPECT_EQ(s3.error(), "s3://bucket/a\tb: the key isn't one S3 takes");
}

TEST(WebFetchGate, WebDocumentsCantNameStorageAddresses) {
  // Storage addresses are read with the user's keys: a page on the web must not
  // make the program sign requests for it; a document in storage may.
  for (std::string_view a : {"s3://private/x.pmtiles", "tolvane-anonymous:https://example.org/x"}) {
    auto r = check_fetch_address(a, "https://maps.example.com/style.json");
    ASSERT_FALSE(r) << a;
    EXPECT_EQ(r.error(), std::string(a) + ": only http:// and https:// addresses are fetched");
  }
  EXPECT_TRUE(check_fetch_address("s3://private/tiles/x.pmtiles", "s3://private/style.json"));
  EXPECT_TRUE(check_fetch_address("https://example.org/x", "https://maps.example.com/style.json"));
}

}  // namespace
}  // namespace tolvane::data::web
