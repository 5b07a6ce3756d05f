// The text routines of the transport: address markers, statuses in
// messages, relative addresses and error excerpts.
#include <gtest/gtest.h>

#include "tiles/remote/fetch_error.hpp"
#include "tiles/remote/markers.hpp"
#include "tiles/remote/resolve.hpp"

namespace tolvane::tiles::remote {
namespace {

TEST(RemoteText, Markers) {
  auto p = parse_download_prefix("tolvane-download-limit:1000:https://a.org/x");
  EXPECT_EQ(p.rest, "https://a.org/x");
  EXPECT_EQ(p.limit, 1000u);
  EXPECT_EQ(parse_download_prefix("tolvane-download-limit:999999999999:https://a/x").limit, kDownloadLimitCap);
  EXPECT_EQ(parse_download_prefix("tolvane-download:https://a/x").limit, kDownloadLimitCap);
  EXPECT_FALSE(parse_download_prefix("tolvane-download-limit:1x:https://a/x").limit);

  EXPECT_EQ(parse_tail_marker("https://a/f#tolvane-tail=+16").tail, 16u);
  for (auto bad : {"https://a/f#tolvane-tail=0", "https://a/f#tolvane-tail=", "https://a/f#tolvane-tail=+",
                   "https://a/f#tolvane-tail=99999999999999999999"})
    EXPECT_FALSE(parse_tail_marker(bad).tail) << bad;

  auto r = parse_range_marker("https://a/f#tolvane-range=100-149");
  EXPECT_EQ(r.rest, "https://a/f");
  EXPECT_EQ(r.range, (std::pair<uint64_t, uint64_t>{100, 149}));
  EXPECT_FALSE(parse_range_marker("https://a/f#tolvane-range=9-3").range);
  EXPECT_FALSE(parse_range_marker("https://a/f#tolvane-range=-3").range);
  EXPECT_EQ(base_address("tolvane-download:https://a/f#tolvane-range=1-2"), "https://a/f");
}

TEST(RemoteText, StatusesAndHeaders) {
  EXPECT_EQ(status_from_error("HTTP 404"), 404);
  EXPECT_EQ(status_from_error("http status: 503 "), 503);
  EXPECT_FALSE(status_from_error("http status: 503x"));
  EXPECT_FALSE(status_from_error("HTTP 40"));
  EXPECT_TRUE(accepts_byte_ranges("none, BYTES"));
  EXPECT_FALSE(accepts_byte_ranges("bytesx"));
  EXPECT_EQ(parse_count(" 42 "), 42u);
  EXPECT_FALSE(parse_count("0"));
  auto e = FetchError::from_message("http status: 429");
  EXPECT_EQ(e.kind, FetchErrorKind::Http);
  EXPECT_EQ(e.status, 429);
  EXPECT_EQ(FetchError::from_message("HTTP 101").kind, FetchErrorKind::Other);
}

TEST(RemoteText, ResolveUrl) {
  struct Case {
    const char *base, *ref, *want;
  } cases[] = {
      {"https://a.org/x/y", "https://b.org/z", "https://b.org/z"},
      {"https://a.org/x/y", "next?u=https://c.org/", "next?u=https://c.org/"},
      {"https://a.org", "a/b", "https://a.org/a/b"},
      {"https://a.org/a/b/c", "../x", "https://a.org/a/x"},
      {"https://a.org/a/b", "../../../x", "https://a.org/x"},
      {"https://a.org/dir/file", "?page=2", "https://a.org/dir/?page=2"},
      {"https://a.org/dir/file?q=1#f", "//cdn.org/t.png", "https://cdn.org/t.png"},
      {"https://a.org/dir/file?q=1#f", "/root/./t.png", "https://a.org/root/t.png"},
      {"https://a.org?q=1", "t.png", "https://a.org?q=1/t.png"},
      {"https://a.org/a/b", "c/..", "https://a.org/a/"},
      {"relative/base", "t.png", "t.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_url(c.base, c.ref), c.want) << c.base << " + " << c.ref;
}

TEST(RemoteText, Excerpts) {
  EXPECT_EQ(clean_excerpt("  a\t\x01 b\n\nc  "), "a b c");
  std::string long_text(250, 'y');
  std::string cut = clean_excerpt(long_text);
  std::string want(199, 'y');
  want += "…";
  EXPECT_EQ(cut, want);
  EXPECT_EQ(decode_entities("&amp;lt; &quot;x&#39; &mdash;"), "< \"x' \u2014");
  // Only the first 16 KiB are looked at.
  std::string late = "<html>" + std::string(16400, ' ') + "<title>late</title></html>";
  auto e = http_error_details({}, 500, {}, late);
  EXPECT_NE(e.details->excerpt.value_or(""), "late");
}

}  // namespace
}  // namespace tolvane::tiles::remote
