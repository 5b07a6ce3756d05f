#include "tiles/arcgis_auth/requests.hpp"

#include <openssl/sha.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/s3/address.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "tiles/services/small_routines.hpp"

namespace tolvane::tiles::arcgis_auth {
namespace {

std::mutex g_settings_mutex;
Settings& settings_slot() {
  static Settings s;
  return s;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool has_space_or_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = data::utf8::decode(s, i);
    if (d.cp <= 0x1F || (d.cp >= 0x7F && d.cp <= 0x9F) || data::utf8::is_white_space(d.cp)) return true;
    i += d.len;
  }
  return false;
}

std::string pairs(std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
  std::string out;
  for (const auto& [k, v] : items) {
    if (!out.empty()) out += '&';
    out += k;
    out += '=';
    out += form_value(v);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > i) out.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return out;
}


Settings settings() {
  std::lock_guard lock(g_settings_mutex);
  return settings_slot();
}

void set_settings(Settings s) {
  std::lock_guard lock(g_settings_mutex);
  settings_slot() = std::move(s);
}

std::string public_portal_address() { return "https://www." + settings().online_domain; }

int64_t now_seconds() {
  auto t = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return t < 0 ? 0 : int64_t(t);
}

bool is_token_text(std::string_view t) {
  if (t.empty() || t.size() > 8192) return false;
  for (unsigned char c : t)
    if (!(is_unreserved(c) || c == '+' || c == '/' || c == '=')) return false;
  return true;
}

std::optional<std::pair<std::string, std::string>> https_origin_and_path(std::string_view text) {
  if (text.size() < 8 || !data::text::iequals_ascii(text.substr(0, 8), "https://")) return std::nullopt;
  if (has_space_or_control(text)) return std::nullopt;
  std::string_view rest = text.substr(8);
  rest = rest.substr(0, rest.find_first_of("#?"));
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (authority.empty() || authority.find_first_of("@[\\]") != std::string_view::npos) return std::nullopt;
  std::string lowered = data::text::ascii_lower(authority);
  size_t colon = lowered.find(':');
  std::string host = lowered.substr(0, colon);
  std::optional<std::string> port;
  if (colon != std::string::npos) {
    port = lowered.substr(colon + 1);
    if (port->empty()) return std::nullopt;
    for (char c : *port)
      if (c < '0' || c > '9') return std::nullopt;
  }
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return std::nullopt;
  std::string origin = "https://" + host;
  if (auto kept = normalise_port(std::move(port))) origin += ":" + *kept;
  return std::pair{std::move(origin), std::move(path)};
}

bool is_arcgis_online(std::string_view address) {
  auto parsed = https_origin_and_path(address);
  if (!parsed) return false;
  std::string_view host = std::string_view(parsed->first).substr(8);
  host = host.substr(0, host.find(':'));
  std::string domain = settings().online_domain;
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

std::expected<std::string, std::string> portal_address(std::string_view typed) {
  std::string_view text = data::text::trim(typed);
  if (text.empty()) return public_portal_address();
  auto parsed = https_origin_and_path(text);
  if (!parsed) return std::unexpected(std::string(text) + ": a portal is given by its https:// address");
  const auto& [origin, path] = *parsed;
  if (origin == "https://" + settings().online_domain) return public_portal_address();
  if (is_arcgis_online(origin)) return origin;
  std::string out = origin;
  for (std::string_view seg : path_segments(path)) {
    if (data::text::iequals_ascii(seg, "apps") || data::text::iequals_ascii(seg, "rest") ||
        data::text::iequals_ascii(seg, "home") || data::text::iequals_ascii(seg, "sharing"))
      break;
    out += '/';
    out += seg;
  }
  return out;
}

std::string token_base(std::string_view portal) {
  if (!is_arcgis_online(portal)) return std::string(portal);
  Settings s = settings();
  return s.online_sign_in_address.empty() ? "https://www." + s.online_domain : s.online_sign_in_address;
}

std::optional<std::string> client_id(std::string_view portal, std::optional<std::string_view> given) {
  if (given) {
    std::string_view t = data::text::trim(*given);
    if (!t.empty()) return std::string(t);
  }
  if (is_arcgis_online(portal)) return settings().builtin_client_id;
  return std::nullopt;
}

bool is_client_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_'))
      return false;
  return true;
}

std::string base64url(const unsigned char* b, size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((n * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    uint32_t v = uint32_t(b[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

std::string endpoint_address(std::string_view portal, std::string_view endpoint) {
  return token_base(portal) + "/sharing/rest/oauth2/" + std::string(endpoint);
}

std::string authorize_address(std::string_view portal, std::string_view client, std::string_view redirect,
                              std::string_view challenge, std::string_view state) {
  return std::string(portal) + "/sharing/rest/oauth2/authorize?" +
         pairs({{"client_id", client},
                {"response_type", "code"},
                {"redirect_uri", redirect},
                {"code_challenge", challenge},
                {"code_challenge_method", "S256"},
                {"state", state},
                {"expiration", "20160"}});
}

std::string token_request_body(std::string_view client, std::string_view code, std::string_view redirect,
                               std::string_view verifier) {
  return pairs({{"f", "json"},
                {"grant_type", "authorization_code"},
                {"client_id", client},
                {"code", code},
                {"redirect_uri", redirect},
                {"code_verifier", verifier}});
}

std::string renewal_request_body(std::string_view client, std::string_view refresh_token) {
  return pairs({{"f", "json"}, {"grant_type", "refresh_token"}, {"client_id", client}, {"refresh_token", refresh_token}});
}

std::string revoke_request_body(std::string_view client, std::string_view token, bool is_refresh_token) {
  return pairs({{"f", "json"},
                {"client_id", client},
                {"auth_token", token},
                {"token_type_hint", is_refresh_token ? "refresh_token" : "access_token"}});
}

std::expected<TokenAnswer, std::string> read_token_answer(std::string_view body, int64_t now) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return std::unexpected("the portal's token answer isn't JSON");
  if (doc.is_object() && doc.contains("error")) {
    const auto& e = doc["error"];
    std::optional<std::string> message;
    if (e.is_object()) {
      const nlohmann::json* first = nullptr;
      if (e.contains("error_description")) first = &e["error_description"];
      else if (e.contains("message")) first = &e["message"];
      if (first && first->is_string()) {
        message = first->get<std::string>();
      } else if (auto d = e.find("details"); d != e.end() && d->is_array() && !d->empty() && (*d)[0].is_string()) {
        message = (*d)[0].get<std::string>();
      }
    }
    std::string text = message ? std::string(data::utf8::first_chars(*message, 300)) : "(no message)";
    return std::unexpected("the portal refused the sign-in: " + text);
  }
  if (!doc.is_object()) return std::unexpected("the portal gave no access token");
  auto access = doc.find("access_token");
  if (access == doc.end() || !access->is_string() || !is_token_text(access->get_ref<const std::string&>()))
    return std::unexpected("the portal gave no access token");
  TokenAnswer out;
  out.access_token = access->get<std::string>();
  if (auto r = doc.find("refresh_token"); r != doc.end() && r->is_string() && is_token_text(r->get_ref<const std::string&>()))
    out.refresh_token = r->get<std::string>();
  int64_t lifetime = 1800;
  if (auto x = doc.find("expires_in"); x != doc.end()) {
    if (x->is_number_unsigned()) {
      uint64_t v = x->get<uint64_t>();
      if (v > 0) lifetime = int64_t(std::min<uint64_t>(v, 31'622'400));
    } else if (x->is_number_integer()) {
      int64_t v = x->get<int64_t>();
      if (v > 0) lifetime = std::min<int64_t>(v, 31'622'400);
    }
  }
  if (auto u = doc.find("username"); u != doc.end() && u->is_string())
    out.username = std::string(data::utf8::first_chars(u->get_ref<const std::string&>(), 200));
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  out.expires_at = now > kMax - lifetime ? kMax : now + lifetime;
  return out;
}

std::optional<std::string> server_address(std::string_view address) {
  auto parsed = https_origin_and_path(address);
  if (!parsed) return std::nullopt;
  auto segs = path_segments(parsed->second);
  for (size_t i = 0; i < segs.size(); ++i) {
    if (!data::text::iequals_ascii(segs[i], "rest") && !data::text::iequals_ascii(segs[i], "sharing")) continue;
    std::string out = parsed->first + "/";
    for (size_t j = 0; j < i; ++j) {
      out += segs[j];
      out += '/';
    }
    return out;
  }
  return std::nullopt;
}

std::string form_value(std::string_view text) { return data::s3::uri_encode(text, true); }

std::string decode_query_component(std::string_view text, bool plus_is_space) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += (c == '+' && plus_is_space) ? ' ' : c;
  }
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    auto d = data::utf8::decode(bytes, i);
    if (d.cp == 0xFFFD) out += "\xEF\xBF\xBD";
    else out.append(bytes, i, d.len);
    i += d.len;
  }
  return out;
}

}  // namespace tolvane::tiles::arcgis_auth
