#include "engine/redaction.hpp"

#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

namespace tolvane::engine::redaction {
namespace {

constexpr std::string_view kRedacted = "[REDACTED]";
constexpr size_t kOversized = 16384;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool is_key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// Hides the password of "scheme://user:password@host" forms.
std::string strip_userinfo_passwords(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t scheme = text.find("://", i);
    if (scheme == std::string_view::npos) break;
    size_t start = scheme + 3;
    size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
           text[end] != ' ' && text[end] != '\n')
      ++end;
    size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    out.append(text.substr(i, start - i));
    if (at != std::string_view::npos && at >= start && at < end) {
      out.append(kRedacted);
      out.push_back('@');
      i = at + 1;
    } else {
      i = start;
    }
  }
  out.append(text.substr(i));
  return out;
}

// Hides the values of secret keys written as key=value or key: value.
std::string hide_pairs(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (is_key_char(c) && (i == 0 || !is_key_char(text[i - 1]))) {
      size_t j = i;
      while (j < text.size() && is_key_char(text[j])) ++j;
      std::string_view key = text.substr(i, j - i);
      size_t k = j;
      while (k < text.size() && (text[k] == '"' || text[k] == '\'')) ++k;
      size_t sep = k;
      while (k < text.size() && text[k] == ' ') ++k;
      if (k < text.size() && (text[k] == '=' || text[k] == ':') && is_secret_parameter(key) &&
          sep == k) {
        ++k;
        while (k < text.size() && (text[k] == ' ' || text[k] == '"' || text[k] == '\'')) ++k;
        size_t v = k;
        while (v < text.size() && text[v] != '&' && text[v] != ' ' && text[v] != ',' &&
               text[v] != ';' && text[v] != '"' && text[v] != '\'' && text[v] != '}' &&
               text[v] != '\n')
          ++v;
        out.append(text.substr(i, k - i));
        if (v > k) out.append(kRedacted);
        i = v;
        continue;
      }
      out.append(key);
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace

bool is_secret_parameter(std::string_view name) {
  std::string n = lower_ascii(name);
  static constexpr std::array<std::string_view, 9> kExact = {
      "key", "pwd", "pass", "auth", "authorization", "sig", "sas", "signature", "code_verifier"};
  for (auto e : kExact)
    if (n == e) return true;
  static constexpr std::array<std::string_view, 10> kPart = {
      "password", "passwd", "secret", "token", "apikey", "api_key", "api-key", "access_key",
      "private_key", "credential"};
  for (auto p : kPart)
    if (n.find(p) != std::string::npos) return true;
  return false;
}

std::string redact_text(std::string_view text) { return hide_pairs(strip_userinfo_passwords(text)); }

std::string sanitize(std::string_view text) {
  if (text.size() > kOversized) return "[oversized diagnostic omitted]";
  return redact_text(text);
}

nlohmann::json redact_json_texts(const nlohmann::json& value) {
  if (value.is_string()) return redact_text(value.get_ref<const std::string&>());
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(redact_json_texts(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : value.items()) {
      bool hide = is_secret_parameter(k) && !v.is_null() && !v.is_boolean();
      out[redact_text(k)] = hide ? nlohmann::json("") : redact_json_texts(v);
    }
    return out;
  }
  return value;
}

}  // namespace tolvane::engine::redaction
