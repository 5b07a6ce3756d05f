#include "data/source/credentials.hpp"

#include <algorithm>
#include <array>

namespace tolvane::data::credentials {
namespace {

constexpr std::array<std::string_view, 26> kSecretNames = {
    "key",           "pwd",        "sig",          "sas",           "token",         "apikey",
    "secret",        "passwd",     "cookie",       "bearer",        "api_key",       "api-key",
    "id_token",      "password",   "x-api-key",    "accesskey",     "signature",     "access_key",
    "set-cookie",    "accesskeyid", "access_token", "refresh_token", "access_key_id", "client_secret",
    "authorization", "proxy-authorization"};

constexpr std::array<std::string_view, 17> kSasKeys = {"sv",  "se",  "sp",  "sr",  "st",  "si",
                                                       "ss",  "spr", "sip", "srt", "skt", "ske",
                                                       "sks", "skv", "sdd", "skoid", "sktid"};

bool contains(const std::vector<std::string>& keys, std::string_view k) {
  return std::find(keys.begin(), keys.end(), k) != keys.end();
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool is_secret_key_name(std::string_view lower) {
  if (std::find(kSecretNames.begin(), kSecretNames.end(), lower) != kSecretNames.end()) return true;
  if (lower.starts_with("x-amz-") || lower.starts_with("x-goog-")) return true;
  return lower.find("password") != std::string_view::npos ||
         lower.find("secret") != std::string_view::npos ||
         lower.find("token") != std::string_view::npos;
}

bool is_secret_parameter(std::string_view name) { return is_secret_key_name(ascii_lower(name)); }

bool is_secret_query_key(std::string_view key, const std::vector<std::string>& keys) {
  if (is_secret_key_name(key)) return true;
  if (contains(keys, "sig") && contains(keys, "sv") &&
      std::find(kSasKeys.begin(), kSasKeys.end(), key) != kSasKeys.end())
    return true;
  return key == "code" && contains(keys, "state");
}

void redact_url_secrets(std::string& address) {
  size_t q = address.find('?');
  if (q == std::string::npos) return;
  std::string_view query = std::string_view(address).substr(q + 1);
  std::vector<std::string_view> items;
  for (size_t from = 0;;) {
    size_t amp = query.find('&', from);
    items.push_back(query.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from));
    if (amp == std::string_view::npos) break;
    from = amp + 1;
  }
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (auto item : items) keys.push_back(ascii_lower(item.substr(0, item.find('='))));

  bool rebuild = false;
  for (size_t i = 0; i < items.size() && !rebuild; ++i)
    rebuild = items[i].empty() || is_secret_query_key(keys[i], keys);
  if (!rebuild) return;

  std::string kept;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].empty() || is_secret_query_key(keys[i], keys)) continue;
    if (!kept.empty()) kept += '&';
    kept.append(items[i]);
  }
  std::string out = address.substr(0, q);
  if (!kept.empty()) out += '?' + kept;
  address = std::move(out);
}

}  // namespace tolvane::data::credentials
