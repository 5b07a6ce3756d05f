#include "tiles/arcgis_auth/sign_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "data/utf8.hpp"

namespace tolvane::tiles::arcgis_auth {
namespace {

using Clock = std::chrono::steady_clock;

struct Pending {
  std::mutex mutex;
  PendingSignIn state = Idle{};
  CancelFlag cancel;
};

Pending& pending() {
  static Pending p;
  return p;
}

std::unique_lock<std::mutex> lock_pending() { return std::unique_lock(pending().mutex); }

std::string system_error(int e) { return std::strerror(e); }

// 32 bytes from the system's random source, base64url without padding.
std::expected<std::string, std::string> random_word() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("no random numbers: {}", system_error(errno)));
    }
    got += size_t(n);
  }
  std::string out = base64url(bytes, sizeof bytes);
  std::memset(bytes, 0, sizeof bytes);
  return out;
}

std::expected<int, std::string> bind_listener(uint16_t port) {
  auto failure = [port](int e) {
    return fmt::format("can't start the sign-in's callback server on 127.0.0.1:{}: {} (another program may be using "
                       "the port)",
                       port, system_error(e));
  };
  auto started = Clock::now();
  while (true) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(failure(errno));
    // Lets a new sign-in take the port while old connections linger in TIME_WAIT;
    // two listeners on one port are still refused.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 16) == 0) return fd;
    int e = errno;
    ::close(fd);
    if (e != EADDRINUSE || Clock::now() - started >= std::chrono::seconds(3)) return std::unexpected(failure(e));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void close_connection(int fd) {
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// Reads until the first line has ended; nothing when the client is too slow,
// too long-winded or goes away.
std::optional<std::string> receive_request(int fd) {
  auto deadline = Clock::now() + std::chrono::seconds(5);
  std::string got;
  char chunk[2048];
  while (got.find("\r\n") == std::string::npos) {
    if (got.size() > 16384) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, int(std::min<int64_t>(left, 2000)));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return std::nullopt;
    got.append(chunk, size_t(n));
  }
  return got;
}

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i <= query.size()) {
    size_t amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(i, amp - i);
    size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    out.emplace_back(decode_query_component(key, true), decode_query_component(value, true));
    i = amp + 1;
  }
  return out;
}

void callback_thread(int listener, CancelFlag cancel, SignInRequest request) {
  auto outcome = callback_server(listener, cancel, request);
  {
    auto lock = lock_pending();
    if (!cancel->load()) {
      if (outcome) pending().state = SignedIn{*outcome};
      else pending().state = Failed{outcome.error()};
      if (pending().cancel == cancel) pending().cancel.reset();
    }
  }
  ::close(listener);
}

}  // namespace

std::string redirect_address(uint16_t port) { return fmt::format("http://127.0.0.1:{}{}", port, kCallbackPath); }

std::expected<std::string, std::string> start_sign_in(std::string_view portal_text, std::string_view client_text,
                                                      uint16_t port) {
  auto portal = portal_address(portal_text);
  if (!portal) return std::unexpected(portal.error());
  std::string client = client_id(*portal, client_text).value_or("");
  if (!is_client_id(client))
    return std::unexpected(
        "give the OAuth client id of an app registered on the portal (Content › New item › Developer credentials)");
  cancel_sign_in();
  std::string redirect = redirect_address(port);
  auto listener = bind_listener(port);
  if (!listener) return std::unexpected(listener.error());
  int fd = *listener;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    std::string e = system_error(errno);
    ::close(fd);
    return std::unexpected(e);
  }
  auto state = random_word();
  auto verifier = state ? random_word() : state;
  if (!state || !verifier) {
    ::close(fd);
    return std::unexpected(state ? verifier.error() : state.error());
  }
  std::string address = authorize_address(*portal, client, redirect, code_challenge(*verifier), *state);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    auto lock = lock_pending();
    pending().state = Waiting{*portal};
    pending().cancel = cancel;
  }
  SignInRequest request{*portal, client, redirect, std::move(*state), std::move(*verifier)};
  std::thread(callback_thread, fd, cancel, std::move(request)).detach();
  return address;
}

void cancel_sign_in() {
  auto lock = lock_pending();
  if (auto flag = std::exchange(pending().cancel, nullptr)) flag->store(true);
  if (std::holds_alternative<Waiting>(pending().state)) pending().state = Failed{"the sign-in was cancelled"};
}

PendingSignIn sign_in_state() {
  auto lock = lock_pending();
  return pending().state;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string result_page(std::string_view title, std::string_view message) {
  std::string t = escape_html(title);
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tarnwick: {}</title></head>"
      "<body style=\"font-family:sans-serif;max-width:32em;margin:4em auto\"><h1>{}</h1><p>{}</p></body></html>",
      t, t, escape_html(message));
}

void write_reply(int fd, int status, std::string_view body) {
  std::string_view reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Not Found";
  std::string_view type = body.starts_with("<!doctype") ? "text/html" : "text/plain";
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n",
      status, reason, type, body.size());
  out += body;
  size_t sent = 0;
  while (sent < out.size()) {
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += size_t(n);
  }
}

std::string query_error(const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& [k, v] : pairs)
    if (k == "error") return v;
  return {};
}

std::expected<SignInSummary, std::string> callback_server(int listener, const CancelFlag& cancel,
                                                          const SignInRequest& request) {
  auto deadline = Clock::now() + std::chrono::seconds(300);
  auto reply_and_close = [](int fd, int status, std::string_view body) {
    write_reply(fd, status, body);
    close_connection(fd);
  };
  while (!cancel->load()) {
    if (Clock::now() >= deadline)
      return std::unexpected("the sign-in timed out: the browser didn't come back within five minutes");
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return std::unexpected(fmt::format("the sign-in's callback server failed: {}", system_error(e)));
    }
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto received = receive_request(fd);
    if (!received || !data::utf8::is_valid(*received)) {
      reply_and_close(fd, 400, "Bad request");
      continue;
    }
    std::string_view line(*received);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t space = line.find(' ');
    if (space == std::string_view::npos || line.substr(0, space) != "GET") {
      reply_and_close(fd, 400, "Bad request");
      continue;
    }
    std::string_view target = line.substr(space + 1);
    target = target.substr(0, target.find(' '));
    if (target.empty()) {
      reply_and_close(fd, 400, "Bad request");
      continue;
    }
    size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
    if (path != kCallbackPath) {
      reply_and_close(fd, 404, "Not found");
      continue;
    }
    auto pairs = query_pairs(query);
    size_t states = 0;
    bool state_ok = false;
    for (const auto& [k, v] : pairs) {
      if (k != "state") continue;
      ++states;
      state_ok = v == request.state;
    }
    if (states != 1 || !state_ok) {
      reply_and_close(fd, 400, "State mismatch");
      continue;
    }
    if (std::string error = query_error(pairs); !error.empty()) {
      std::string message = error == "access_denied" ? "the sign-in was declined" : "the portal said " + error;
      reply_and_close(fd, 200, result_page("Sign-in failed", message));
      return std::unexpected(message);
    }
    const std::string* code = nullptr;
    for (const auto& [k, v] : pairs)
      if (k == "code") {
        code = &v;
        break;
      }
    if (!code || code->empty()) {
      reply_and_close(fd, 400, "Missing authorization code");
      continue;
    }
    auto result = exchange_token(request, *code, cancel);
    if (!result) {
      reply_and_close(fd, 200, result_page("Sign-in failed", result.error()));
    } else {
      std::string as = result->username.empty() ? "" : " as " + result->username;
      reply_and_close(fd, 200,
                      result_page("Signed in", fmt::format("Tarnwick is signed in to {}{}. You can close this tab.",
                                                           result->portal, as)));
    }
    return result;
  }
  return std::unexpected("the sign-in was cancelled");
}

}  // namespace tolvane::tiles::arcgis_auth
