// The request-and-answer layer of the ArcGIS sign-in (OAuth 2.0 with PKCE):
// what a typed portal address means, which portals belong to ArcGIS Online,
// the client id, the authorize address, the token, renewal and revocation
// bodies, the token answer, and the form encoding they share. Plain functions
// over text: no network, no shared state beyond the settings.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::tiles::arcgis_auth {

// Where ArcGIS Online lives and the program's own app registered there.
struct Settings {
  std::string online_domain = "arcgis.com";
  // Token, renewal and revocation requests of ArcGIS Online portals go here;
  // empty: the public portal address.
  std::string online_sign_in_address;
  std::string builtin_client_id = "TolvaneCliOAuth1";
};
Settings settings();
void set_settings(Settings s);

// "https://www.{domain}".
std::string public_portal_address();

struct TokenAnswer {
  std::string access_token;
  std::string username;  // at most 200 characters, may be empty
  std::optional<std::string> refresh_token;
  int64_t expires_at = 0;  // seconds since 1970
};

// 1 to 8192 characters of letters, digits and - _ . ~ + / =.
bool is_token_text(std::string_view token);

// (origin, path) of an https address; nothing for anything else.
std::optional<std::pair<std::string, std::string>> https_origin_and_path(std::string_view address);
// The non-empty pieces of a path between its "/".
std::vector<std::string_view> path_segments(std::string_view path);
std::expected<std::string, std::string> portal_address(std::string_view typed);
bool is_arcgis_online(std::string_view address);
std::string token_base(std::string_view portal);
std::optional<std::string> client_id(std::string_view portal, std::optional<std::string_view> given);
// 1 to 64 of letters, digits, "-", "." and "_".
bool is_client_id(std::string_view id);
std::string code_challenge(std::string_view verifier);
std::string authorize_address(std::string_view portal, std::string_view client_id, std::string_view redirect,
                              std::string_view challenge, std::string_view state);
// "{token base}/sharing/rest/oauth2/{endpoint}".
std::string endpoint_address(std::string_view portal, std::string_view endpoint);
std::string token_request_body(std::string_view client_id, std::string_view code, std::string_view redirect,
                               std::string_view verifier);
std::string renewal_request_body(std::string_view client_id, std::string_view refresh_token);
std::string revoke_request_body(std::string_view client_id, std::string_view token, bool is_refresh_token);
std::expected<TokenAnswer, std::string> read_token_answer(std::string_view body, int64_t now);
std::optional<std::string> server_address(std::string_view address);
std::string form_value(std::string_view text);
std::string decode_query_component(std::string_view text, bool plus_is_space);

// Base64 with the URL-safe alphabet, no padding.
std::string base64url(const unsigned char* bytes, size_t n);
// Whole seconds since 1970, 0 when the clock is earlier.
int64_t now_seconds();

}  // namespace tolvane::tiles::arcgis_auth
