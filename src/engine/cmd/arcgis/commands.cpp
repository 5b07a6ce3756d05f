#include "engine/cmd/arcgis/commands.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/shared.hpp"
#include "tiles/arcgis_auth/sign_in.hpp"
#include "tiles/cache/tile_cache.hpp"

namespace tolvane::engine::cmd::arcgis {
namespace auth = tiles::arcgis_auth;
namespace {

constexpr std::string_view kLocation = "Home › Add › Service";

constexpr std::array kSpecs = {
    CommandSpec{"arcgis.signIn", "Sign In to ArcGIS", kLocation, "",
                R"~({"portal"?: "the portal's address: an ArcGIS Online organization's (https://yourorg.maps.arcgis.com) or an ArcGIS Enterprise portal's (https://gis.example.com/portal); ArcGIS Online when blank", "clientId"?: "the client id of an OAuth app registered on the portal (Developer credentials) whose redirect URLs list http://127.0.0.1:7290/arcgis/callback; Tarnwick's own app when absent on ArcGIS Online (required for ArcGIS Enterprise)", "port"?: "the callback server's port (7290; the redirect URL registered must name it)"} → the sign-in page to open in the browser; the session is kept when the browser comes back (arcgis.status tells). Desktop and command line only)~",
                nullptr, &sign_in, false},
    CommandSpec{"arcgis.token", "Use ArcGIS Token", kLocation, "",
                R"~({"url": "an ArcGIS REST address on https:// (a service's, …/rest/services, or a portal's …/sharing/rest)", "token": "an ArcGIS token for it"} — kept for the session only, never in the project; sent to that ArcGIS Server's (or portal's) requests only. A service address given to service.layers or service.add with ?token=… does the same)~",
                nullptr, &token, false},
    CommandSpec{"arcgis.signOut", "Sign Out of ArcGIS", kLocation, "",
                R"~({"portal"?: "a signed-in portal's address, or a server a token was given for (arcgis.status lists them); every one when absent"})~",
                nullptr, &sign_out, false},
    CommandSpec{"arcgis.cancelSignIn", "Cancel ArcGIS Sign-In", kLocation, "", "{}", nullptr, &cancel_sign_in, false},
    CommandSpec{"arcgis.status", "ArcGIS Sign-In Status", kLocation, "", "{}", nullptr, &status, false},
};

// A text parameter counts only as a JSON string.
std::optional<std::string_view> text_param(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

nlohmann::json sessions_json() {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& s : auth::sign_ins()) out.push_back(session_json(s));
  return out;
}

nlohmann::json sign_in_json(const auth::PendingSignIn& state) {
  struct Visit {
    nlohmann::json operator()(const auth::Idle&) const { return {{"state", "idle"}}; }
    nlohmann::json operator()(const auth::Waiting& w) const { return {{"state", "pending"}, {"portal", w.portal}}; }
    nlohmann::json operator()(const auth::SignedIn& s) const {
      return {{"state", "signedIn"}, {"portal", s.summary.portal}, {"username", s.summary.username}};
    }
    nlohmann::json operator()(const auth::Failed& f) const { return {{"state", "failed"}, {"error", f.error}}; }
  };
  return std::visit(Visit{}, state);
}

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

nlohmann::json session_json(const auth::SignInSummary& s) {
  return nlohmann::json{{"portal", s.portal},
                        {"username", s.username},
                        {"expires", s.expires_at ? nlohmann::json(utc_date(*s.expires_at)) : nlohmann::json(nullptr)},
                        {"renews", s.renews},
                        {"kind", s.given_token ? "token" : "signIn"}};
}

nlohmann::json status_report() {
  nlohmann::json out{{"sessions", sessions_json()}, {"redirectUri", auth::redirect_address(auth::kDefaultCallbackPort)}};
  out["signIn"] = sign_in_json(auth::sign_in_state());
  return out;
}

CommandResult sign_in(Session&, const nlohmann::json& params) {
  auto base = auth::portal_address(text_param(params, "portal").value_or(""));
  if (!base) return std::unexpected(base.error());
  auto client = auth::client_id(*base, text_param(params, "clientId").value_or(""));
  if (!client)
    return std::unexpected(
        "clientId is required for an ArcGIS Enterprise portal: the client id of an OAuth app registered on it (Content "
        "› New item › Developer credentials)");
  uint16_t port = auth::kDefaultCallbackPort;
  if (auto p = params::get_f64(params, "port")) {
    if (*p < 1024 || *p > 65535 || *p != std::trunc(*p)) return std::unexpected("port is a whole number from 1024 to 65535");
    port = uint16_t(*p);
  }
  auto url = auth::start_sign_in(*base, *client, port);
  if (!url) return std::unexpected(url.error());
  return nlohmann::json{
      {"url", *url}, {"portal", *base}, {"redirectUri", auth::redirect_address(port)}, {"state", "pending"}};
}

CommandResult token(Session&, const nlohmann::json& params) {
  std::string_view url = data::text::trim(text_param(params, "url").value_or(""));
  if (url.empty()) return std::unexpected("url is required (an ArcGIS REST address)");
  std::string_view given = data::text::trim(text_param(params, "token").value_or(""));
  if (given.empty()) return std::unexpected("token is required");
  auto server = auth::use_token(url, given);
  if (!server) return std::unexpected(server.error());
  // Tiles fetched before went without the token.
  tiles::TileCache::clear_all();
  return nlohmann::json{{"server", *server}, {"sessions", sessions_json()}};
}

CommandResult sign_out(Session&, const nlohmann::json& params) {
  std::optional<std::string> target;
  if (params.is_object()) {
    if (auto it = params.find("portal"); it != params.end() && !it->is_null()) {
      if (!it->is_string()) return std::unexpected("portal is a signed-in portal's address (arcgis.status lists them)");
      std::string_view typed = data::text::trim(it->get_ref<const std::string&>());
      if (!typed.empty()) {
        std::string normal = auth::portal_address(typed).value_or(std::string(typed));
        std::string plain(typed);
        while (!plain.empty() && plain.back() == '/') plain.pop_back();
        auto kept = auth::sign_ins();
        for (const std::string& form : {normal, plain}) {
          for (const auto& s : kept)
            if (s.portal == form) target = form;
          if (target) break;
        }
        if (!target) return std::unexpected(fmt::format("{}: not signed in (arcgis.status lists the sessions)", typed));
      }
    }
  }
  auto gone = auth::forget_sign_ins(target ? std::optional<std::string_view>(*target) : std::nullopt);
  if (gone.removed > 0) tiles::TileCache::clear_all();
  auth::revoke_in_background(std::move(gone.revocations));
  return nlohmann::json{{"signedOut", gone.removed}, {"sessions", sessions_json()}};
}

CommandResult cancel_sign_in(Session&, const nlohmann::json&) {
  auth::cancel_sign_in();
  return status_report();
}

CommandResult status(Session&, const nlohmann::json&) { return status_report(); }

}  // namespace tolvane::engine::cmd::arcgis
