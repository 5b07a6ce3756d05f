#include <gtest/gtest.h>

#include "data/diagnostics/names.hpp"
#include "data/source/credentials.hpp"

namespace tolvane::data {
namespace {

TEST(SecretParameter, Names) {
  struct Case {
    std::string_view name;
    bool secret;
  } cases[] = {
      {"Password", true},    {"PASSWORD", true},          {"db_password", true},
      {"pass", false},       {"passwd", true},            {"X-Amz-Date", true},
      {"x-amz-", true},      {"x-goo", false},            {"x-goog-api-client", true},
      {"accessToken", true}, {"access-key", false},       {"user", false},
      {"auth", false},       {"apikeys", false},          {"client_secret", true},
      {"Proxy-Authorization", true}, {"sig", true},       {"mysecretthing", true},
  };
  for (const auto& c : cases) EXPECT_EQ(credentials::is_secret_parameter(c.name), c.secret) << c.name;
}

TEST(RedactUrlSecrets, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://h/p?sv=2022&sig=abc&sp=r&foo=1", "https://h/p?foo=1"},
      {"https://h/p?se=2024", "https://h/p?se=2024"},
      {"https://h/cb?code=abc&state=xyz", "https://h/cb?state=xyz"},
      {"https://h/cb?code=abc", "https://h/cb?code=abc"},
      {"https://h/p?a=1&&b=2", "https://h/p?a=1&b=2"},
      {"https://h/p?token=1", "https://h/p"},
      {"https://h/p?a=1#frag", "https://h/p?a=1#frag"},
      {"https://h/p?a=1&key=1#frag", "https://h/p?a=1"},
      {"https://h/p?", "https://h/p"},
      {"https://h/p?a=1&", "https://h/p?a=1"},
      {"https://h/token=abc/password", "https://h/token=abc/password"},
      {"https://h/p?A=1&Access_Token=z&b", "https://h/p?A=1&b"},
  };
  for (auto c : cases) {
    std::string s = c.in;
    credentials::redact_url_secrets(s);
    EXPECT_EQ(s, c.want) << c.in;
  }
}

TEST(SecretName, Table) {
  struct Case {
    std::string_view name;
    bool secret;
  } cases[] = {
      {"Authorization", true}, {"X-API-Key", true},   {"x_api_key", true},      {"ApiKey", true},
      {"api%5Fkey", true},     {"api%255Fkey", true}, {"api\\u005fkey", true},  {"author", false},
      {"keyboard", false},     {"user_name", true},   {"user_name_hint", false}, {"request_body", true},
      {"BODY", true},          {"bodyweight", true},  {"WWW-Authenticate", true}, {"connection_string", true},
      {"colour", false},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::is_secret_name(c.name), c.secret) << c.name;
}

TEST(SecretName, LooseMatchAndHeaders) {
  using diagnostics::name_matches_loosely;
  EXPECT_TRUE(name_matches_loosely("Set-Cookie", "setcookie"));
  EXPECT_TRUE(name_matches_loosely("set_cookie", "setcookie"));
  EXPECT_TRUE(name_matches_loosely("SETCOOKIE", "setcookie"));
  EXPECT_FALSE(name_matches_loosely("X-Set-Cookie", "setcookie"));
  EXPECT_FALSE(name_matches_loosely("Cookies", "setcookie"));
  EXPECT_FALSE(name_matches_loosely("Cookies", "cookie"));
  EXPECT_TRUE(diagnostics::is_credential_header("proxy-authorization"));
  EXPECT_FALSE(diagnostics::is_credential_header("password"));
}

TEST(CredentialWords, Table) {
  struct Case {
    std::string_view word;
    bool credential, base64;
  } cases[] = {
      {"abc1", true, true},
      {"ordinary", false, false},
      {"abcdefghijklmnop", true, true},  // 16 letters
      {"abcdefghijklmno", false, false},
      {"well-known", true, true},
      {"letters.", false, false},
      {"abcdefg", false, false},
      {"abcdEfgh", false, true},
      {"Abcdefgh", false, false},
      {"AbCd", false, false},
      {"", false, false},
      {"café", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diagnostics::looks_like_credential(c.word), c.credential) << c.word;
    EXPECT_EQ(diagnostics::looks_like_base64(c.word), c.base64) << c.word;
  }
}

TEST(TextDelimiter, Characters) {
  for (char32_t c : {U'/', U'.', U'-', U'_', U'%', U'a', U'é'}) EXPECT_FALSE(diagnostics::is_text_delimiter(c));
  for (char32_t c : {U':', U'@', U' ', U'\t', U'"', U'=', U'\u00A0', U'\u202E', U'\u2066', U'\x7F', U'\x85'})
    EXPECT_TRUE(diagnostics::is_text_delimiter(c)) << static_cast<uint32_t>(c);
}

}  // namespace
}  // namespace tolvane::data
