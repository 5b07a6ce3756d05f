#include "tiles/remote/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <mutex>

#include "data/net/tls.hpp"
#include "data/text.hpp"
#include "data/web/fetch_gate.hpp"

namespace tolvane::tiles::remote {

class Agent {
 public:
  explicit Agent(AgentConfig c) : config(std::move(c)) {
    if (!config.share_connections) return;
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Agent::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Agent::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Agent() {
    if (share) curl_share_cleanup(share);
  }
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  AgentConfig config;
  CURLSH* share = nullptr;

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Agent*>(self)->locks[size_t(data) % 8].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Agent*>(self)->locks[size_t(data) % 8].unlock();
  }
  std::array<std::mutex, 8> locks;
};

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string user_agent() { return "Tarnwick/0.5.27 (+https://tolvane.org/)"; }

AgentConfig agent_config(std::chrono::milliseconds timeout) {
  AgentConfig c;
  c.timeout = timeout;
  c.user_agent = user_agent();
  return c;
}

std::shared_ptr<Agent> make_agent_with(AgentConfig config) {
  global_init();
  return std::make_shared<Agent>(std::move(config));
}

std::shared_ptr<Agent> make_agent(std::chrono::milliseconds timeout) {
  AgentConfig c = agent_config(timeout);
  c.guarded = true;
  return make_agent_with(std::move(c));
}

std::shared_ptr<Agent> make_download_agent(std::chrono::milliseconds timeout) {
  return make_agent_with(agent_config(timeout));
}

namespace {
std::shared_ptr<Agent> pooled_agent(bool guarded = false) {
  AgentConfig c = agent_config(std::chrono::seconds(30));
  c.max_idle_connections = 32;
  c.share_connections = true;
  c.guarded = guarded;
  return make_agent_with(std::move(c));
}
}  // namespace

const std::shared_ptr<Agent>& fetcher_agent() {
  static const std::shared_ptr<Agent> agent = pooled_agent();
  return agent;
}

const std::shared_ptr<Agent>& guarded_fetcher_agent() {
  static const std::shared_ptr<Agent> agent = pooled_agent(true);
  return agent;
}

const std::shared_ptr<Agent>& head_agent() {
  static const std::shared_ptr<Agent> agent = pooled_agent();
  return agent;
}

const AgentConfig& config_of(const Agent& agent) { return agent.config; }

namespace http {
namespace {

struct Transfer {
  const Request* request = nullptr;
  CURL* curl = nullptr;
  Answer answer;
  bool kept_known = false;
  uint64_t kept = 0;
  bool refused_local = false;
  bool public_only = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->answer.headers.clear();
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->kept_known) {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    t->kept = t->request->keep ? t->request->keep(uint16_t(code)) : UINT64_MAX;
    t->kept_known = true;
  }
  uint64_t room = t->kept - std::min<uint64_t>(t->kept, t->answer.body.size());
  if (n > room) {
    t->answer.body.insert(t->answer.body.end(), data, data + room);
    t->answer.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->answer.body.insert(t->answer.body.end(), data, data + n);
  return n;
}

// Every connection is checked against the address it is made to, whatever
// spelling or name led there: never a metadata, link-local, unspecified or
// broadcast address, and nothing on this computer or the local network for a
// guarded agent or a request that a public host sent us to.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  const bool public_only = t->public_only;
  data::web::HostClass c = data::web::HostClass::Never;
  if (address->family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, &address->addr, sizeof in);
    c = data::web::ipv4_class(ntohl(in.sin_addr.s_addr));
  } else if (address->family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &address->addr, sizeof in6);
    unsigned char b[16];
    std::memcpy(b, in6.sin6_addr.s6_addr, 16);
    c = data::web::ipv6_class(b);
  }
  if (c == data::web::HostClass::Never || (public_only && c != data::web::HostClass::Public)) {
    t->refused_local = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string host_of(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  std::string_view a = url.substr(sep + 3);
  a = a.substr(0, a.find_first_of("/?#"));
  if (size_t at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1);
  if (a.starts_with('[')) return std::string(a.substr(1, a.find(']') == std::string_view::npos ? a.npos : a.find(']') - 1));
  return std::string(a.substr(0, a.find(':')));
}

FetchErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return FetchErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_READ_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return FetchErrorKind::Network;
    default:
      return FetchErrorKind::Other;
  }
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

const std::string* header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (data::text::iequals_ascii(n, name)) return &v;
  return nullptr;
}

std::expected<Answer, FetchError> exchange(const Agent& agent, const Request& request) {
  Easy easy;
  if (!easy.h) return std::unexpected(FetchError{{}, "the HTTP client could not start", {}, FetchErrorKind::Other, 0});
  Transfer t;
  t.request = &request;
  t.curl = easy.h;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* h = easy.h;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(agent.config.timeout.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.config.user_agent.c_str());
  // Certificates are always checked, against the system's store.
  const data::net::TlsConfig tls = data::net::tls_config();
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (tls.store && tls.store->bundle_file)
    curl_easy_setopt(h, CURLOPT_CAINFO, tls.store->bundle_file->c_str());
  else if (tls.store && tls.store->folder)
    curl_easy_setopt(h, CURLOPT_CAPATH, tls.store->folder->c_str());
  if (agent.config.max_idle_connections > 0) curl_easy_setopt(h, CURLOPT_MAXCONNECTS, agent.config.max_idle_connections);
  if (agent.share) curl_easy_setopt(h, CURLOPT_SHARE, agent.share);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  t.public_only = agent.config.guarded || request.refuse_local;
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
  for (const auto& line : request.headers) easy.headers = curl_slist_append(easy.headers, line.c_str());
  if (easy.headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
  }
  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.answer.status = uint16_t(status);
  if (char* ip = nullptr; curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) {
    unsigned char b[16];
    in_addr v4{};
    if (inet_pton(AF_INET, ip, &v4) == 1) t.answer.peer_public = data::web::ipv4_class(ntohl(v4.s_addr)) == data::web::HostClass::Public;
    else if (inet_pton(AF_INET6, ip, b) == 1) t.answer.peer_public = data::web::ipv6_class(b) == data::web::HostClass::Public;
  }
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.answer.stopped)) return std::move(t.answer);
  FetchError e;
  if (t.refused_local) {
    e.message = fmt::format("{} resolves to this computer or the local network, which isn't fetched from here",
                            host_of(request.url));
    e.kind = FetchErrorKind::Network;
    return std::unexpected(std::move(e));
  }
  e.kind = kind_of(code);
  e.message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  while (!e.message.empty() && (e.message.back() == '\n' || e.message.back() == '.')) e.message.pop_back();
  return std::unexpected(std::move(e));
}

}  // namespace http
}  // namespace tolvane::tiles::remote
