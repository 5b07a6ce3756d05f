// The interactive ArcGIS sign-in: a small HTTP server on 127.0.0.1 waits for
// the browser to come back from the portal with an authorization code, checks
// the OAuth state, has the code exchanged and records the outcome in one
// process-wide state the commands read. A sign-in times out after five
// minutes, can be cancelled, and a new one cancels the one in progress.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tiles/arcgis_auth/portal_requests.hpp"

namespace tolvane::tiles::arcgis_auth {

struct Idle {};
struct Waiting {
  std::string portal;
};
struct SignedIn {
  SignInSummary summary;
};
struct Failed {
  std::string error;
};
using PendingSignIn = std::variant<Idle, Waiting, SignedIn, Failed>;

inline constexpr uint16_t kDefaultCallbackPort = 7290;
inline constexpr std::string_view kCallbackPath = "/arcgis/callback";
std::string redirect_address(uint16_t port);

// Gives the portal's authorize address to open in the browser.
std::expected<std::string, std::string> start_sign_in(std::string_view portal, std::string_view client_id,
                                                      uint16_t port);
void cancel_sign_in();
PendingSignIn sign_in_state();

// Runs on the callback thread over a non-blocking listening socket.
std::expected<SignInSummary, std::string> callback_server(int listener, const CancelFlag& cancel,
                                                          const SignInRequest& request);
std::string result_page(std::string_view title, std::string_view message);
std::string escape_html(std::string_view text);
void write_reply(int connection, int status, std::string_view body);
std::string query_error(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tolvane::tiles::arcgis_auth
