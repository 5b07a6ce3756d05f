#include "data/diagnostics/names.hpp"

#include <array>

#include "data/source/credentials.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::diagnostics {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One unescaping pass: %XX gives the character U+00XX, \uXXXX a scalar value.
std::string unescape_pass(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
      if (h >= 0 && l >= 0) {
        utf8::append(out, static_cast<char32_t>(h * 16 + l));
        i += 3;
        continue;
      }
    }
    if (s[i] == '\\' && i + 5 < s.size() && s[i + 1] == 'u') {
      int v = 0;
      bool ok = true;
      for (size_t k = 2; k < 6; ++k) {
        int d = hex_value(s[i + k]);
        if (d < 0) ok = false;
        v = v * 16 + (d < 0 ? 0 : d);
      }
      if (ok && !(v >= 0xD800 && v <= 0xDFFF)) {
        utf8::append(out, static_cast<char32_t>(v));
        i += 6;
        continue;
      }
    }
    out += s[i];
    ++i;
  }
  return out;
}

constexpr std::array<std::string_view, 8> kContainedWords = {
    "credential", "connectionstring", "privatekey", "accountkey",
    "apikey",     "accesskey",        "sharedaccess", "body"};
constexpr std::array<std::string_view, 7> kExactWords = {
    "basic", "bearer", "userid", "username", "authentication", "wwwauthenticate", "proxyauthenticate"};

bool is_mark(char c) {
  return c == '.' || c == ',' || c == '!' || c == '?' || c == ';' || c == ':' || c == ')';
}

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string letters_and_digits(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c + 32);
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += c;
  }
  return out;
}

std::string_view strip_trailing_marks(std::string_view word) {
  while (!word.empty() && is_mark(word.back())) word.remove_suffix(1);
  return word;
}

bool is_secret_name(std::string_view name) {
  std::string unescaped(name);
  if (name.find('%') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    for (int pass = 0; pass < 4; ++pass) {
      std::string next = unescape_pass(unescaped);
      if (next == unescaped) break;
      unescaped = std::move(next);
    }
  }
  std::string form = letters_and_digits(unescaped);
  if (credentials::is_secret_parameter(unescaped) || credentials::is_secret_parameter(form)) return true;
  for (auto w : kContainedWords)
    if (form.find(w) != std::string::npos) return true;
  for (auto w : kExactWords)
    if (form == w) return true;
  return false;
}

bool name_matches_loosely(std::string_view name, std::string_view key) {
  size_t k = 0;
  for (char c : name) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) continue;
    char lc = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (k >= key.size() || key[k] != lc) return false;
    ++k;
  }
  return k == key.size();
}

bool is_credential_header(std::string_view name) {
  for (std::string_view key : {"authorization", "proxyauthorization", "wwwauthenticate",
                               "proxyauthenticate", "cookie", "setcookie"})
    if (name_matches_loosely(name, key)) return true;
  return false;
}

bool looks_like_credential(std::string_view word) {
  word = strip_trailing_marks(word);
  size_t chars = 0;
  bool odd = false;
  for (size_t i = 0; i < word.size();) {
    auto d = utf8::decode(word, i);
    i += d.len;
    ++chars;
    if (d.cp >= '0' && d.cp <= '9') return true;
    if (!is_ascii_alnum(d.cp) && !utf8::is_alphabetic(d.cp) && !utf8::is_numeric(d.cp)) odd = true;
  }
  return chars >= 16 || odd;
}

bool looks_like_base64(std::string_view word) {
  word = strip_trailing_marks(word);
  if (looks_like_credential(word)) return true;
  if (utf8::char_count(word) < 8) return false;
  bool first = true;
  for (size_t i = 0; i < word.size();) {
    auto d = utf8::decode(word, i);
    i += d.len;
    if (!first && ((d.cp >= 'A' && d.cp <= 'Z') || utf8::is_uppercase(d.cp))) return true;
    first = false;
  }
  return false;
}

bool is_text_delimiter(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
  switch (c) {
    case '"': case '#': case '&': case '\'': case '(': case ')': case ',': case ':': case ';':
    case '<': case '=': case '>': case '?': case '@': case '[': case ']': case '`': case '{':
    case '}':
      return true;
    default: break;
  }
  return utf8::is_white_space(c);
}

}  // namespace tolvane::data::diagnostics
