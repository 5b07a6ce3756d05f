// The process-wide list of ArcGIS sign-ins and tokens given with an address,
// each with the scopes its token may be sent to, so a token never leaves its
// portal, its organisation's hosted services or its federated servers. It
// lives in memory only (at most 64 entries, one mutex held only for in-memory
// work); every fetch asks it for the "X-Esri-Authorization" value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tiles/arcgis_auth/requests.hpp"

namespace tolvane::tiles::arcgis_auth {

struct AddressScope {
  std::string origin;
  std::string path;  // lower case, ends in "/"
  friend bool operator==(const AddressScope&, const AddressScope&) = default;
};
struct OrgScope {
  std::string id;
  friend bool operator==(const OrgScope&, const OrgScope&) = default;
};
using TokenScope = std::variant<AddressScope, OrgScope>;

struct SignIn {
  std::string portal;
  std::string client_id;  // empty: a token given with an address
  std::string username;
  std::string access_token;
  std::vector<TokenScope> scopes;
  std::optional<std::string> refresh_token;
  int64_t expires_at = 0;
  int64_t retry_not_before = 0;
};

struct SignInSummary {
  std::string portal;
  std::string username;
  std::optional<int64_t> expires_at;  // none: never expires
  bool renews = false;
  bool given_token = false;
};

struct RenewalRequest {
  std::string portal;
  std::string address;
  std::string form;
  std::string refresh_token;
};

struct RevokeRequest {
  std::string address;
  std::string form;
};

inline constexpr size_t kMaxSignIns = 64;

std::optional<AddressScope> parse_scope(std::string_view address);
bool scope_matches(const TokenScope& scope, std::string_view origin, std::string_view path);
std::vector<std::string> read_servers(std::string_view answer);
std::optional<std::string> read_org_id(std::string_view answer);
std::vector<TokenScope> build_scopes(std::string_view portal, std::optional<std::string_view> org_id,
                                     const std::vector<std::string>& servers);
std::vector<TokenScope> token_scopes(std::string_view portal, std::optional<std::string_view> answer);

void keep_sign_in(std::string_view portal, std::string_view client_id, const TokenAnswer& answer,
                  std::vector<TokenScope> scopes);
void store_sign_in(SignIn entry);
std::optional<SignIn> find_sign_in(std::string_view address);
// "Bearer {token}" for an address a kept, unexpired token may be sent to.
std::optional<std::string> authorization_for(std::string_view address);
std::optional<std::string> authorization_for(std::string_view address, int64_t now);
std::optional<RenewalRequest> renewal_due(std::string_view address);
std::optional<RenewalRequest> renewal_due(std::string_view address, int64_t now);
// `result` is the body of the renewal answer, or the error of posting it.
void apply_renewal(const RenewalRequest& request, const std::expected<std::string, std::string>& result);
void apply_renewal(const RenewalRequest& request, const std::expected<std::string, std::string>& result, int64_t now);
std::vector<SignInSummary> sign_ins();
struct Forgotten {
  std::vector<RevokeRequest> revocations;
  size_t removed = 0;
};
Forgotten forget_sign_ins(std::optional<std::string_view> portal);
// Gives the server address the token is kept for (no trailing "/").
std::expected<std::string, std::string> use_token(std::string_view address, std::string_view token);
std::expected<std::string, std::string> take_token_from_address(std::string_view address);

}  // namespace tolvane::tiles::arcgis_auth
