// The ArcGIS sign-in's requests to a portal: the form POST to its OAuth
// endpoints, the exchange of an authorization code for tokens (with the
// portal information that sets the token's scopes), the authorization value
// of a fetch with its renewal, and revocations sent in the background.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/arcgis_auth/store.hpp"

namespace tolvane::tiles::arcgis_auth {

struct SignInRequest {
  std::string portal;
  std::string client_id;
  std::string redirect_address;
  std::string state;
  std::string code_verifier;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

std::expected<std::string, std::string> post_form(std::string_view address, std::string_view form);
std::expected<SignInSummary, std::string> exchange_token(const SignInRequest& request, std::string_view code,
                                                         const CancelFlag& cancel);
// The "X-Esri-Authorization" value of a fetch: renews an expiring token first
// (one renewal at a time across threads), then asks the store.
std::optional<std::string> authorization_header(std::string_view address);
// Posts the revocations one after another on a thread of their own.
void revoke_in_background(std::vector<RevokeRequest> jobs);

}  // namespace tolvane::tiles::arcgis_auth
