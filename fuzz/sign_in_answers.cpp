// Sign-in answers from outside: an ArcGIS portal's token answer (sign-in and
// renewal), its "portals/self" answer read into the token's scopes for an
// ArcGIS Online and an Enterprise portal, and an Earthdata Login token as
// pasted, with the expiry read out of its payload. Every reader sees the
// whole input; nothing is kept or sent.
#include <limits>
#include <string>

#include "data/utf8.hpp"
#include "fuzz_support.hpp"
#include "tiles/arcgis_auth/requests.hpp"
#include "tiles/arcgis_auth/store.hpp"
#include "tiles/earthdata/token.hpp"

namespace {

using namespace tolvane::tiles;

void check_answer(std::string_view body, int64_t now) {
  auto answer = arcgis_auth::read_token_answer(body, now);
  if (!answer) return;
  if (!arcgis_auth::is_token_text(answer->access_token)) __builtin_trap();
  if (answer->refresh_token && !arcgis_auth::is_token_text(*answer->refresh_token)) __builtin_trap();
  if (answer->expires_at <= now && now < std::numeric_limits<int64_t>::max()) __builtin_trap();
  if (!tolvane::data::utf8::is_valid(answer->username)) __builtin_trap();
}

void check_scopes(std::string_view portal, std::string_view answer) {
  auto scopes = arcgis_auth::token_scopes(portal, answer);
  if (scopes.empty() || scopes.size() > 67) __builtin_trap();
  static constexpr std::string_view kAsked[][2] = {
      {"https://www.arcgis.com", "/sharing/rest/content/items/abc"},
      {"https://services3.arcgis.com", "/q7ke8yXbqeGfkDF8/arcgis/rest/services/roads/featureserver/0"},
      {"https://gis.example.com", "/portal/sharing/rest/"},
      {"https://gis.example.com", "/server/rest/services/"},
  };
  for (const auto& scope : scopes)
    for (const auto& [origin, path] : kAsked) (void)arcgis_auth::scope_matches(scope, origin, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::text(data, size);
  check_answer(body, 1700000000);
  check_answer(body, std::numeric_limits<int64_t>::max() - 60);
  check_scopes("https://www.arcgis.com", body);
  check_scopes("https://gis.example.com/portal", body);
  (void)arcgis_auth::read_servers(body);
  (void)arcgis_auth::read_org_id(body);
  (void)arcgis_auth::decode_query_component(body, true);

  (void)earthdata::token_expiry(body);
  if (auto token = earthdata::normalize_token(body); token && *token) {
    if (!earthdata::normalize_token(**token)) __builtin_trap();
    (void)earthdata::token_expiry(**token);
  }
  return 0;
}
