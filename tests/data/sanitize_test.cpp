#include <string>

#include <gtest/gtest.h>

#include "data/diagnostics/sanitize.hpp"

namespace tolvane::data::diagnostics {
namespace {

TEST(Sanitize, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // structure
      {"{  \"error\": 1}", "[structured content omitted]"},
      {"failed: [ {\"a\":1}]", "failed: [structured content omitted]"},
      {"values [1, 2]", "values [1, 2]"},
      {"got </html> back", "got [structured content omitted]"},
      {"got <a href=x> back", "got <a href=x> back"},
      {"a < b > c", "a < b > c"},
      // credential names
      {"password: hunter2 and more", "[REDACTED]"},
      {"login failed, password: hunter2", "login failed, [REDACTED]"},
      {"password:", "password:"},
      {"key abc", "key abc"},
      {"token=abc rest", "[REDACTED]"},
      {"Authorization: x", "[REDACTED]"},
      {"Basic dXNlcjpwYXNzd29yZA==", "[REDACTED]"},
      {"Basic hello", "Basic hello"},
      {"sent Bearer abc.def then failed", "sent [REDACTED] then failed"},
      {"Bearer abc1 then failed", "[REDACTED]"},
      {"header: Basic Zm9vOmJhcg== end", "header: [REDACTED]== end"},  // "=" ends a token
      {"user id: 42 end", "[REDACTED]"},
      {"'password': 'x' tail", "[REDACTED]"},
      {"\"api_key\" abc123", "[REDACTED]"},
      {"it's \"fine\" here", "it's \"fine\" here"},
      // addresses
      {"fetch https://bob:pw@example.com/a/b failed", "fetch https://example.com/a/b failed"},
      {"fetch https://example.com/a?x=1 failed", "fetch https://example.com/a[query omitted] failed"},
      {"fetch https://example.com/a?x=1&token=abc failed", "fetch https://example.com/a[query and the rest omitted]"},
      {"see https://example.com/a#frag.", "see https://example.com/a[query omitted]."},
      {"see https://Example.COM:443/a.", "see https://Example.COM:443/a."},
      {"at https://bob:pw@example.com/a.", "at https://example.com/a."},
      {"go bob:secret@db.example.com now", "go [address omitted]"},
      {"go bob%3Asecret@db.example.com now", "go [address omitted]"},
      {"https://h/a;token=abc/b", "https://h/a;token=[REDACTED]/b"},
      {"https://h/a;token%3Dabc/b", "https://h/a;token%3D[REDACTED]/b"},
      {"https://h/a;token%3dabc/b", "https://h/a;token%3d[REDACTED]/b"},
      {"ftp://:/x bad", "[address omitted] bad"},
      // controls
      {"line\r\nnext\tcol\x01" "end", "line\nnext\tcolend"},
      {"a\u202Eb", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.in), c.want) << c.in;
}

// The program's own sentences name schemes and placeholders; none of them is
// a secret or a payload, so both forms leave them whole.
TEST(Sanitize, OwnAdviceIsLeftWhole) {
  for (std::string text : {
           "ftp.example: give an http://, https:// or s3:// address (Add Data opens files)",
           "tile addresses start with https://, http:// or s3://",
           "'bogus': give a coordinate system as EPSG:<code>, WKT, or +proj string",
           "'x': give the coordinate system as EPSG:<code>",
           "credentials from an AWS profile or the environment are used only with AWS or the profile's own "
           "endpoint_url, not https://minio.example:9000; give accessKeyId and secretAccessKey for it",
       }) {
    EXPECT_EQ(sanitize(text), text);
    EXPECT_EQ(redact_secrets(text), text);
  }
  // Markup is still markup: a closing tag later, a second tag, or self-closing.
  EXPECT_EQ(sanitize("got <p>secret page</p>"), "got [structured content omitted]");
  EXPECT_EQ(sanitize("got <html><body>half a page"), "got [structured content omitted]");
  EXPECT_EQ(sanitize("got <br/> here"), "got [structured content omitted]");
}

// The lighter form keeps payloads, plain queries and placeholders, and takes
// out every secret the full form takes out.
TEST(RedactSecrets, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"(server said {"error": "no tile"})", R"(server said {"error": "no tile"})"},
      {"fetch https://example.com/a?x=1 failed", "fetch https://example.com/a?x=1 failed"},
      {"got <code>42</code>", "got <code>42</code>"},
      {"fetch https://bob:pw@example.com/a/b?x=1 failed", "fetch https://example.com/a/b?x=1 failed"},
      {"fetch https://bob:p@ss@example.com/a@b failed", "fetch https://example.com/a@b failed"},
      {"fetch https://example.com/a?x=1&token=abc failed", "fetch https://example.com/a[query and the rest omitted]"},
      {"https://h/a;token=abc/b", "https://h/a;token=[REDACTED]/b"},
      {"password: hunter2 and more", "[REDACTED]"},
      {"login failed, password: hunter2", "login failed, [REDACTED]"},
      {R"(cfg {"password": "hunter2"})", "cfg {[REDACTED]"},
      {"sent Bearer abc.def then failed", "sent [REDACTED] then failed"},
      {"go bob:secret@db.example.com now", "go [address omitted]"},
      {"ftp://bob@:/x bad", "[address omitted] bad"},
      {"line\r\nnext", "line\nnext"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.want) << c.in;
  EXPECT_EQ(redact_secrets(std::string(16385, 'a')), "[oversized diagnostic omitted]");
}

TEST(Sanitize, MarkersPassThroughAndAreIdempotent) {
  for (std::string in : {"x [REDACTED]", "[structured content omitted]", "a [address omitted] b",
                         "[oversized diagnostic omitted]", "[oversized address omitted]"}) {
    EXPECT_EQ(sanitize(in), in);
  }
  std::string once = sanitize("GET https://u:p@h.example/x?y=1 failed; password: z");
  EXPECT_EQ(sanitize(once), once);
}

TEST(Sanitize, SizeLimits) {
  std::string big(16385, 'a');
  EXPECT_EQ(sanitize(big), "[oversized diagnostic omitted]");
  std::string edge(16384, 'a');
  std::string out = sanitize(edge);
  EXPECT_LE(out.size(), 8192u);
  EXPECT_TRUE(out.ends_with("\xE2\x80\xA6"));

  // Cuts land on character boundaries.
  std::string wide;
  while (wide.size() < 9000) wide += "\xE2\x82\xAC ";
  out = sanitize(wide);
  EXPECT_LE(out.size(), 8192u);
  EXPECT_TRUE(out.ends_with("\xE2\x80\xA6"));
  std::string body = out.substr(0, out.size() - 3);
  EXPECT_TRUE(body.ends_with(" ") || body.ends_with("\xE2\x82\xAC"));
}

TEST(Sanitize, UnmatchedQuotesExhaustBudget) {
  // Every quote's closing partner is escaped, so each look-ahead runs to the
  // end: the shared budget runs out instead of the scan going quadratic.
  std::string quotes;
  for (int i = 0; i < 4000; ++i) quotes += "\"\\";
  std::string out = sanitize(quotes);
  EXPECT_TRUE(out.ends_with("[REDACTED]"));
  EXPECT_LT(out.size(), 64u);
}

TEST(SanitizeAddress, DropsQueryAndMasksPath) {
  EXPECT_EQ(sanitize_address("https://h.example/t/1/2.png?key=abc"), "https://h.example/t/1/2.png");
  EXPECT_EQ(sanitize_address("https://u:p@h.example/x"), "https://h.example/x");
  EXPECT_EQ(sanitize_address("https://h/x;sig=abc"), "https://h/x;sig=[REDACTED]");
  EXPECT_EQ(sanitize_address("?only"), "");
  EXPECT_EQ(sanitize_address(std::string(16385, 'a')), "[oversized address omitted]");
}

}  // namespace
}  // namespace tolvane::data::diagnostics
