#include "tiles/arcgis_auth/portal_requests.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "tiles/cache/tile_cache.hpp"
#include "tiles/remote/agent.hpp"
#include "tiles/remote/http.hpp"

namespace tolvane::tiles::arcgis_auth {
namespace {

constexpr uint64_t kFormBodyLimit = 1'048'576;
constexpr uint64_t kInfoBodyLimit = 4'194'304;

const std::shared_ptr<remote::Agent>& form_client() {
  static const auto agent = remote::make_agent_with(remote::agent_config(std::chrono::seconds(30)));
  return agent;
}

const std::shared_ptr<remote::Agent>& info_client() {
  static const auto agent = remote::make_agent_with(remote::agent_config(std::chrono::seconds(30)));
  return agent;
}

std::mutex& renewal_lock() {
  static std::mutex m;
  return m;
}

std::string info_address(const std::string& portal) {
  return portal + (is_arcgis_online(portal) ? "/sharing/rest/portals/self?f=json"
                                            : "/sharing/rest/portals/self/servers?f=json");
}

std::optional<std::string> portal_information(const std::string& portal, const std::string& access_token) {
  remote::http::Request req;
  req.url = info_address(portal);
  req.headers = {"X-Esri-Authorization: Bearer " + access_token, "Accept: application/json"};
  req.keep = [](uint16_t s) -> uint64_t { return s >= 200 && s < 300 ? kInfoBodyLimit + 1 : 0; };
  auto got = remote::http::exchange(*info_client(), req);
  if (!got || got->status >= 400 || got->status < 200 || got->body.size() > kInfoBodyLimit) return std::nullopt;
  return std::string(got->body.begin(), got->body.end());
}

}  // namespace

std::expected<std::string, std::string> post_form(std::string_view address, std::string_view form) {
  remote::http::Request req;
  req.method = "POST";
  req.url = std::string(address);
  req.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  req.body = std::string(form);
  req.keep = [](uint16_t s) -> uint64_t { return s >= 500 ? 0 : kFormBodyLimit + 1; };
  auto got = remote::http::exchange(*form_client(), req);
  if (!got) return std::unexpected(fmt::format("couldn't reach the portal: {}", got.error().message));
  if (got->status >= 500) return std::unexpected(fmt::format("the portal answered HTTP {}", got->status));
  if (got->body.size() > kFormBodyLimit)
    return std::unexpected(fmt::format("the portal's answer is larger than {} bytes", kFormBodyLimit));
  return std::string(got->body.begin(), got->body.end());
}

std::expected<SignInSummary, std::string> exchange_token(const SignInRequest& request, std::string_view code,
                                                         const CancelFlag& cancel) {
  auto body = post_form(endpoint_address(request.portal, "token"),
                        token_request_body(request.client_id, code, request.redirect_address, request.code_verifier));
  if (!body) return std::unexpected(body.error());
  auto answer = read_token_answer(*body, now_seconds());
  if (!answer) return std::unexpected(answer.error());
  auto info = portal_information(request.portal, answer->access_token);
  auto scopes = token_scopes(request.portal, info ? std::optional<std::string_view>(*info) : std::nullopt);
  if (cancel && cancel->load()) {
    bool refresh = answer->refresh_token.has_value();
    revoke_in_background({RevokeRequest{
        endpoint_address(request.portal, "revokeToken"),
        revoke_request_body(request.client_id, refresh ? *answer->refresh_token : answer->access_token, refresh)}});
    return std::unexpected("the sign-in was cancelled");
  }
  keep_sign_in(request.portal, request.client_id, *answer, std::move(scopes));
  // Tiles fetched before the sign-in were fetched without the token.
  TileCache::clear_all();
  for (auto& s : sign_ins())
    if (s.portal == request.portal && !s.given_token) return s;
  return std::unexpected("the sign-in wasn't kept");
}

std::optional<std::string> authorization_header(std::string_view address) {
  if (renewal_due(address)) {
    std::lock_guard lock(renewal_lock());
    if (auto due = renewal_due(address)) apply_renewal(*due, post_form(due->address, due->form));
  }
  return authorization_for(address);
}

namespace {

// Revocations still running when the process ends. They are sent on their
// own threads, and one that reached the HTTP or TLS library after those had
// torn themselves down at exit would end the process with a crash.
struct Revocations {
  std::mutex mutex;
  std::condition_variable finished;
  size_t running = 0;
  bool ending = false;
};

Revocations* g_revocations = nullptr;

// Runs at exit before the HTTP client and libraries are torn down (they were
// set up before this was registered): no revocation starts after it, and
// those under way get a moment to finish.
void end_revocations_at_exit() {
  Revocations& r = *g_revocations;
  std::unique_lock lock(r.mutex);
  r.ending = true;
  r.finished.wait_for(lock, std::chrono::seconds(2), [&] { return r.running == 0; });
}

Revocations& revocations() {
  static Revocations* r = [] {
    auto* made = new Revocations;  // lives as long as the detached threads
    g_revocations = made;
    std::atexit(end_revocations_at_exit);
    return made;
  }();
  return *r;
}

}  // namespace

void revoke_in_background(std::vector<RevokeRequest> jobs) {
  if (jobs.empty()) return;
  // The client, and with it the HTTP library, is set up here on the
  // caller's thread, never first on a sender while the process ends.
  (void)form_client();
  Revocations& r = revocations();
  {
    std::lock_guard lock(r.mutex);
    if (r.ending) return;
    ++r.running;
  }
  auto send = [&r, jobs = std::move(jobs)] {
    for (const auto& j : jobs) {
      {
        std::lock_guard lock(r.mutex);
        if (r.ending) break;
      }
      (void)post_form(j.address, j.form);
    }
    std::lock_guard lock(r.mutex);
    --r.running;
    r.finished.notify_all();
  };
  try {
    std::thread(std::move(send)).detach();
  } catch (const std::system_error&) {
    // Revoking is best effort: the tokens expire on their own.
    std::lock_guard lock(r.mutex);
    --r.running;
  }
}

}  // namespace tolvane::tiles::arcgis_auth
