#include "tiles/arcgis_auth/store.hpp"

#include <cstdio>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "tiles/services/small_routines.hpp"

namespace tolvane::tiles::arcgis_auth {
namespace {

struct Store {
  std::mutex mutex;
  std::vector<SignIn> entries;
};

Store& store() {
  static Store s;
  return s;
}

void warn(const std::string& text) {
  std::fprintf(stderr, "tolvane_tiles::arcgis_auth: warning: %s\n", text.c_str());
}

bool is_org_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

const SignIn* pick(const std::vector<SignIn>& entries, std::string_view address) {
  auto parsed = https_origin_and_path(address);
  if (!parsed) return nullptr;
  return pick_session(entries, parsed->first, parsed->second, nullptr);
}

RevokeRequest revocation_of(const SignIn& e) {
  bool refresh = e.refresh_token.has_value();
  return RevokeRequest{endpoint_address(e.portal, "revokeToken"),
                       revoke_request_body(e.client_id, refresh ? *e.refresh_token : e.access_token, refresh)};
}

}  // namespace

std::optional<AddressScope> parse_scope(std::string_view address) {
  auto parsed = https_origin_and_path(address);
  if (!parsed) return std::nullopt;
  std::string path = data::text::ascii_lower(parsed->second);
  if (!path.ends_with('/')) path += '/';
  return AddressScope{parsed->first, std::move(path)};
}

bool scope_matches(const TokenScope& scope, std::string_view origin, std::string_view path) {
  std::string lowered = data::text::ascii_lower(path);
  size_t i = 0;
  while (i <= lowered.size()) {
    size_t slash = lowered.find('/', i);
    if (slash == std::string::npos) slash = lowered.size();
    std::string piece = replace_all(lowered.substr(i, slash - i), "%2e", ".");
    if (piece == "." || piece == "..") return false;
    i = slash + 1;
  }
  if (const auto* org = std::get_if<OrgScope>(&scope)) {
    std::string_view host = origin.substr(std::min<size_t>(origin.size(), 8));
    if (host.find(':') != std::string_view::npos || !is_arcgis_online(origin)) return false;
    auto segs = path_segments(path);
    if (!segs.empty() && segs[0] == org->id) return true;
    return segs.size() > 1 && segs[1] == org->id;
  }
  const auto& a = std::get<AddressScope>(scope);
  if (origin != a.origin) return false;
  return lowered.starts_with(a.path) || lowered + "/" == a.path;
}

std::vector<std::string> read_servers(std::string_view answer) {
  std::vector<std::string> out;
  nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  auto servers = doc.find("servers");
  if (servers == doc.end() || !servers->is_array()) return out;
  size_t n = std::min<size_t>(servers->size(), 64);
  for (size_t i = 0; i < n; ++i) {
    const auto& s = (*servers)[i];
    if (!s.is_object()) continue;
    auto url = s.find("url");
    if (url == s.end() || !url->is_string()) continue;
    if (https_origin_and_path(url->get_ref<const std::string&>())) out.push_back(url->get<std::string>());
  }
  return out;
}

std::optional<std::string> read_org_id(std::string_view answer) {
  nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto id = doc.find("id");
  if (id == doc.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

std::vector<TokenScope> build_scopes(std::string_view portal, std::optional<std::string_view> org_id,
                                     const std::vector<std::string>& servers) {
  std::vector<TokenScope> out;
  if (auto parsed = https_origin_and_path(portal)) out.push_back(AddressScope{parsed->first, "/"});
  if (is_arcgis_online(portal)) {
    if (auto s = parse_scope(public_portal_address() + "/sharing/rest/")) out.push_back(*s);
    if (org_id && is_org_id(*org_id)) out.push_back(OrgScope{std::string(*org_id)});
  }
  size_t n = std::min<size_t>(servers.size(), 64);
  for (size_t i = 0; i < n; ++i) {
    auto s = parse_scope(servers[i]);
    if (!s) continue;
    TokenScope scope = *s;
    bool seen = false;
    for (const auto& have : out) seen = seen || have == scope;
    if (!seen) out.push_back(std::move(scope));
  }
  return out;
}

std::vector<TokenScope> token_scopes(std::string_view portal, std::optional<std::string_view> answer) {
  if (!answer) return build_scopes(portal, std::nullopt, {});
  if (is_arcgis_online(portal)) {
    auto org = read_org_id(*answer);
    return build_scopes(portal, org ? std::optional<std::string_view>(*org) : std::nullopt, {});
  }
  return build_scopes(portal, std::nullopt, read_servers(*answer));
}

void store_sign_in(SignIn entry) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.entries, [&](const SignIn& e) {
    return e.portal == entry.portal && e.client_id.empty() == entry.client_id.empty();
  });
  if (s.entries.size() >= kMaxSignIns) s.entries.erase(s.entries.begin());
  s.entries.push_back(std::move(entry));
}

void keep_sign_in(std::string_view portal, std::string_view client, const TokenAnswer& answer,
                  std::vector<TokenScope> scopes) {
  SignIn e;
  e.portal = portal;
  e.client_id = client;
  e.username = answer.username;
  e.access_token = answer.access_token;
  e.refresh_token = answer.refresh_token;
  e.expires_at = answer.expires_at;
  e.scopes = std::move(scopes);
  store_sign_in(std::move(e));
}

std::optional<SignIn> find_sign_in(std::string_view address) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  const SignIn* e = pick(s.entries, address);
  if (!e) return std::nullopt;
  return *e;
}

std::optional<std::string> authorization_for(std::string_view address) {
  return authorization_for(address, now_seconds());
}

std::optional<std::string> authorization_for(std::string_view address, int64_t now) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  const SignIn* e = pick(s.entries, address);
  if (!e || e->expires_at <= now) return std::nullopt;
  return "Bearer " + e->access_token;
}

std::optional<RenewalRequest> renewal_due(std::string_view address) { return renewal_due(address, now_seconds()); }

std::optional<RenewalRequest> renewal_due(std::string_view address, int64_t now) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  const SignIn* e = pick(s.entries, address);
  if (!e || !e->refresh_token || now < e->retry_not_before) return std::nullopt;
  // Saturating: a token that never ends is never due.
  if (e->expires_at > now && e->expires_at - now > 60) return std::nullopt;
  return RenewalRequest{e->portal, endpoint_address(e->portal, "token"),
                        renewal_request_body(e->client_id, *e->refresh_token), *e->refresh_token};
}

void apply_renewal(const RenewalRequest& request, const std::expected<std::string, std::string>& result) {
  apply_renewal(request, result, now_seconds());
}

void apply_renewal(const RenewalRequest& request, const std::expected<std::string, std::string>& result, int64_t now) {
  Store& s = store();
  std::string warning;
  {
    std::lock_guard lock(s.mutex);
    auto it = std::find_if(s.entries.begin(), s.entries.end(), [&](const SignIn& e) {
      return e.portal == request.portal && e.refresh_token == request.refresh_token;
    });
    if (it == s.entries.end()) return;
    std::optional<std::string> failure;
    if (!result) {
      failure = result.error();
    } else {
      nlohmann::json doc = nlohmann::json::parse(*result, nullptr, false);
      if (doc.is_discarded() || !doc.is_object()) failure = "the portal's answer isn't JSON";
    }
    if (failure) {
      it->retry_not_before = now > std::numeric_limits<int64_t>::max() - 30 ? now : now + 30;
      warning = fmt::format("{}: couldn't renew the ArcGIS sign-in: {}", request.portal, *failure);
    } else if (auto answer = read_token_answer(*result, now)) {
      it->access_token = answer->access_token;
      it->expires_at = answer->expires_at;
      if (answer->refresh_token) it->refresh_token = answer->refresh_token;
    } else {
      warning = fmt::format("{}: the ArcGIS sign-in ended: {}", request.portal, answer.error());
      s.entries.erase(it);
    }
  }
  if (!warning.empty()) warn(warning);
}

std::vector<SignInSummary> sign_ins() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  std::vector<SignInSummary> out;
  out.reserve(s.entries.size());
  for (const auto& e : s.entries) {
    SignInSummary sum{e.portal, e.username, e.expires_at, e.refresh_token.has_value(), e.client_id.empty()};
    if (e.expires_at == std::numeric_limits<int64_t>::max()) sum.expires_at.reset();
    out.push_back(std::move(sum));
  }
  return out;
}

Forgotten forget_sign_ins(std::optional<std::string_view> portal) {
  std::string target;
  if (portal) {
    target = std::string(*portal);
    while (!target.empty() && target.back() == '/') target.pop_back();
  }
  Store& s = store();
  std::lock_guard lock(s.mutex);
  Forgotten out;
  std::vector<SignIn> kept;
  for (auto& e : s.entries) {
    if (portal && e.portal != target) {
      kept.push_back(std::move(e));
      continue;
    }
    ++out.removed;
    if (!e.client_id.empty()) out.revocations.push_back(revocation_of(e));
  }
  s.entries = std::move(kept);
  return out;
}

std::expected<std::string, std::string> use_token(std::string_view address, std::string_view token) {
  std::string_view t = data::text::trim(token);
  if (!is_token_text(t)) return std::unexpected("an ArcGIS token is one word of letters, digits and - _ . ~ + / =");
  std::string_view trimmed = data::text::trim(address);
  auto server = server_address(trimmed);
  if (!server)
    return std::unexpected(fmt::format(
        "{}: a token is given with an ArcGIS REST address on https:// (…/rest/services/… or …/sharing/rest)", trimmed));
  SignIn e;
  e.portal = *server;
  while (!e.portal.empty() && e.portal.back() == '/') e.portal.pop_back();
  e.access_token = std::string(t);
  e.expires_at = std::numeric_limits<int64_t>::max();
  if (auto scope = parse_scope(*server)) e.scopes.push_back(*scope);
  std::string portal = e.portal;
  store_sign_in(std::move(e));
  return portal;
}

std::expected<std::string, std::string> take_token_from_address(std::string_view address) {
  size_t q = address.find('?');
  if (q == std::string_view::npos) return std::string(address);
  std::string_view before = address.substr(0, q);
  std::string_view after = address.substr(q + 1);
  size_t hash = after.find('#');
  std::string_view query = after.substr(0, hash);
  std::optional<std::string_view> fragment;
  if (hash != std::string_view::npos) fragment = after.substr(hash + 1);
  std::vector<std::string_view> kept;
  std::optional<std::string_view> token;
  size_t i = 0;
  while (i <= query.size()) {
    size_t amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(i, amp - i);
    size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    if (data::text::iequals_ascii(key, "token")) token = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    else kept.push_back(piece);
    i = amp + 1;
  }
  if (!token) return std::string(address);
  std::string decoded = decode_query_component(*token, false);
  if (!data::text::trim(decoded).empty()) {
    if (auto r = use_token(before, decoded); !r) return std::unexpected(r.error());
  }
  std::string out(before);
  for (size_t k = 0; k < kept.size(); ++k) {
    out += k == 0 ? '?' : '&';
    out += kept[k];
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

}  // namespace tolvane::tiles::arcgis_auth
