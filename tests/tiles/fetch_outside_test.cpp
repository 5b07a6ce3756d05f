// What a document or a redirect names is fetched only where the fetch gate
// allows, through the real HTTP client: other spellings of the metadata and
// loopback addresses, pseudo-addresses that would read local files, tiles and
// sprites of styles and TileJSON documents on the web, and names that resolve
// to this computer. The cases that need a public server or the metadata
// address run again in a network namespace of their own (skipped where the
// system can't make one).
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "data/net/tls.hpp"
#include "http_server.hpp"
#include "tiles/cache/tile_cache.hpp"
#include "tiles/remote/downloads.hpp"
#include "tiles/remote/fetch.hpp"
#include "tiles/source/vector_style.hpp"

extern char** environ;

namespace fetch_outside_test {

using namespace tolvane::tiles;
using nlohmann::json;
using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;
using tile_source::OpenedStyle;
using tile_source::TileSourceKind;
using tile_source::TileSourceSpec;

HttpResponse json_answer(const json& j) {
  HttpResponse r;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = j.dump();
  return r;
}

HttpResponse redirect_to(std::string to) {
  HttpResponse r;
  r.status = 302;
  r.headers = {{"Location", std::move(to)}};
  return r;
}

// A server of fixed answers by path; any other path gets an empty JSON object.
struct Site {
  std::map<std::string, HttpResponse> answers;
  HttpServer server;
  explicit Site(std::string address = "127.0.0.1")
      : server([this](const HttpRequest& r) {
          auto it = answers.find(r.path);
          return it == answers.end() ? json_answer(json::object()) : it->second;
        }, std::move(address)) {}
  std::string port() const { return std::to_string(server.port()); }
};

json raster_style(const std::string& tiles) {
  return {{"version", 8},
          {"sources", {{"r", {{"type", "raster"}, {"tiles", {tiles}}, {"tileSize", 256}}}}},
          {"layers", {{{"id", "r"}, {"type", "raster"}, {"source", "r"}}}}};
}

TileSourceSpec spec_of(std::string url, TileSourceKind kind = TileSourceKind::Style) {
  TileSourceSpec spec;
  spec.kind = kind;
  spec.url = std::move(url);
  return spec;
}

OpenedStyle settle_style(const TileSourceSpec& spec) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  OpenedStyle o = tile_source::open_vector_style(spec);
  while (o.state == OpenedStyle::State::Loading && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    o = tile_source::open_vector_style(spec);
  }
  return o;
}

TileState settle(const std::string& address, bool from_web) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  TileState s = TileCache::request(address, TileKind::Json, {}, from_web);
  while (std::holds_alternative<TilePending>(s) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s = TileCache::request(address, TileKind::Json, {}, from_web);
  }
  return s;
}

std::string failure_of(const TileState& s) {
  auto* f = std::get_if<TileFailed>(&s);
  return f ? f->message : std::string("(not failed)");
}

std::string write_file(const std::string& name, const std::string& text) {
  std::string path = (std::filesystem::path(::testing::TempDir()) / name).string();
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

const remote::Agent& fetcher() { return *remote::fetcher_agent(); }

TEST(FetchOutside, DocumentAddressesAreResolvedAndChecked) {
  Site site;
  const std::string base = site.server.url("");
  const std::string secret = write_file("fetch_outside_secret.json", R"({"tiles": ["http://10.9.9.9/{z}/{x}/{y}"]})");
  site.answers["/s/ok.json"] = json_answer(
      {{"version", 8},
       {"sprite", "sprites/icons"},
       {"sources",
        {{"r", {{"type", "raster"}, {"tiles", {"t/{z}/{x}/{y}.png"}}, {"tileSize", 256}}},
         {"v", {{"type", "vector"}, {"url", "tj.json"}}}}},
       {"layers",
        {{{"id", "r"}, {"type", "raster"}, {"source", "r"}},
         {{"id", "i"}, {"type", "symbol"}, {"source", "v"}, {"source-layer", "x"}, {"layout", {{"icon-image", "dot"}}}}}}});
  site.answers["/s/tj.json"] = json_answer({{"tilejson", "2.2.0"}, {"tiles", {"../v/{z}/{x}/{y}.pbf"}}});
  auto ok = settle_style(spec_of(base + "/s/ok.json"));
  ASSERT_EQ(ok.state, OpenedStyle::State::Ready) << ok.error;
  EXPECT_EQ(ok.style->source("r")->tiles, std::vector<std::string>{base + "/s/t/{z}/{x}/{y}.png"});
  EXPECT_EQ(ok.style->source("v")->tiles, std::vector<std::string>{base + "/v/{z}/{x}/{y}.pbf"});
  EXPECT_FALSE(ok.style->source("r")->from_web);
  ASSERT_EQ(ok.style->sprites.size(), 1u);
  EXPECT_EQ(ok.style->sprites[0].url, base + "/s/sprites/icons");

  // Archives and local files are read only where the program made the
  // address from a path the user gave, never from a document's text.
  const std::string metadata = "http://169.254.169.%32%35%34:" + site.port() + "/t/{z}/{x}/{y}.png";
  const std::string local_file = "local-file:" + secret + "#tolvane-range=0-400";
  const std::string mbtiles = "mbtiles:{z}/{x}/{y}@/srv/tiles/world.mbtiles";
  const std::string pmtiles = "pmtiles:{z}/{x}/{y}@/srv/tiles/world.pmtiles";
  site.answers["/s/tj-local.json"] = json_answer({{"tiles", {local_file}}});
  struct Case {
    json style;
    std::string message;
  } cases[] = {
      {raster_style(metadata), metadata + ": that address is never fetched"},
      {{{"version", 8}, {"sources", {{"v", {{"type", "vector"}, {"url", local_file}}}}}, {"layers", json::array()}},
       local_file + ": only http:// and https:// addresses are fetched"},
      {raster_style(mbtiles), mbtiles + ": only http:// and https:// addresses are fetched"},
      {raster_style(pmtiles), pmtiles + ": only http:// and https:// addresses are fetched"},
      {{{"version", 8}, {"sources", {{"v", {{"type", "vector"}, {"url", "tj-local.json"}}}}}, {"layers", json::array()}},
       local_file + ": only http:// and https:// addresses are fetched"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = "/s/bad" + std::to_string(i) + ".json";
    site.answers[path] = json_answer(cases[i].style);
    auto got = settle_style(spec_of(base + path));
    ASSERT_EQ(got.state, OpenedStyle::State::Failed) << i;
    EXPECT_EQ(got.error, cases[i].message) << i;
  }
  for (const auto& r : site.server.requests()) EXPECT_TRUE(r.path.starts_with("/s/")) << r.path;
}

TEST(FetchOutside, LocalReadsOnlyThroughTheArchiveReaders) {
  const std::string path = write_file("fetch_outside_local.bin", "abcdefgh");
  const std::string address = "local-file:" + path + "#tolvane-range=0-3";
  const std::string refusal = address + ": only http:// and https:// addresses are fetched";
  auto web = remote::fetch(fetcher(), address, false);
  ASSERT_FALSE(web);
  EXPECT_EQ(web.error().message, refusal);
  EXPECT_EQ(failure_of(settle(address, false)), refusal);
  auto read = remote::read_local(address);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(std::string(read->begin(), read->end()), "abcd");
}

TEST(FetchOutside, SpellingsTypedByTheUser) {
  Site site;
  const std::string port = site.port();
  // Other spellings of this computer still reach it when the user gives them.
  for (std::string a : {"http://127.0.0.%31:" + port + "/x", "http://0x7f.1:" + port + "/x",
                        "http://%6c%6f%63%61%6c%68%6f%73%74:" + port + "/x"}) {
    auto got = remote::download(a);
    ASSERT_TRUE(got) << a << ": " << got.error();
    EXPECT_EQ(std::string(got->begin(), got->end()), "{}");
  }
  // Every spelling of a metadata or link-local address is refused before a connection.
  for (std::string a : {std::string("http://169.254.169.%32%35%34/latest/meta-data/"),
                        std::string("http://[::ffff:169.254.169.254%25lo]/x"), std::string("http://[::ffff:a9fe:a9fe%25lo]/x"),
                        "http://[fe80::1%25lo]:" + port + "/x", std::string("http:///169.254.169.254/x")}) {
    auto got = remote::download(a);
    ASSERT_FALSE(got) << a;
    EXPECT_EQ(got.error(), a + ": that address is never fetched");
  }
  EXPECT_EQ(site.server.request_count(), 3u);
}

// A small https server: a certificate of its own for 198.51.100.7, and for
// each request path the answer of `answers` (a redirect with its Location, or
// a 200 with an empty JSON object); one request per connection.
class TlsServer {
 public:
  std::map<std::string, std::string> redirects;  // path -> Location

  TlsServer() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 86400);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tolvane test"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:198.51.100.7"}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert_, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert_, key_, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);
  }
  ~TlsServer() {
    stopping_ = true;
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
    }
    if (thread_.joinable()) thread_.join();
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }

  std::string certificate_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert_);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(n));
    BIO_free(bio);
    return pem;
  }

  // Listens on 198.51.100.7 (in a network of the test's own).
  void start() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "198.51.100.7", &addr.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  std::string origin(const char* scheme = "https") const {
    return std::string(scheme) + "://198.51.100.7:" + std::to_string(port_);
  }

 private:
  void serve() {
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          head.append(buf, size_t(n));
        }
        size_t sp = head.find(' ');
        std::string path = sp == std::string::npos ? "" : head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
        auto it = redirects.find(path);
        std::string out = it == redirects.end()
                              ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"
                              : "HTTP/1.1 302 Found\r\nLocation: " + it->second +
                                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, out.data(), int(out.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(c);
    }
  }

  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A network of its own: lo up, 198.51.100.7 (a public address) and
// 169.254.169.254 (the metadata service) added to it, and names in /etc/hosts.
bool add_address(int fd, const char* label, const char* address) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, label, IFNAMSIZ - 1);
  auto* in = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
  in->sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &in->sin_addr);
  if (::ioctl(fd, SIOCSIFADDR, &ifr) != 0) return false;
  in->sin_addr.s_addr = 0xFFFFFFFFu;
  return ::ioctl(fd, SIOCSIFNETMASK, &ifr) == 0;
}

bool enter_network_of_its_own(const std::string& hosts, const std::string& certificates) {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return false;
  // The client trusts the system's store; here that is the test server's certificate.
  if (auto store = tolvane::data::net::tls_config().store; !store || !store->bundle_file ||
      ::mount(certificates.c_str(), store->bundle_file->c_str(), nullptr, MS_BIND, nullptr) != 0)
    return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0 && add_address(fd, "lo:1", "198.51.100.7") &&
       add_address(fd, "lo:2", "169.254.169.254");
  if (fd >= 0) ::close(fd);
  // The names must come from the hosts file (not from a resolver daemon outside).
  auto resolves_to = [](const char* name, const char* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return false;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    return std::string_view(text) == address;
  };
  return ok && resolves_to("rebind.example", "127.0.0.1") && resolves_to("public.example", "198.51.100.7");
}

constexpr int kNoNamespace = 77;

TEST(FetchOutside, FromThePublicWebInANetworkOfItsOwn) {
  std::string filter = "--gtest_filter=DISABLED_InANetworkOfItsOwn.*";
  std::string also = "--gtest_also_run_disabled_tests";
  std::string self = "/proc/self/exe";
  std::vector<char*> argv{self.data(), filter.data(), also.data(), nullptr};
  std::string mark = "TOLVANE_TEST_OWN_NETWORK=1";
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(mark.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(self.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DISABLED_InANetworkOfItsOwn, PublicDocumentsAndRedirects) {
  if (!std::getenv("TOLVANE_TEST_OWN_NETWORK")) GTEST_SKIP();
  const std::string hosts = write_file("fetch_outside_hosts",
                                       "127.0.0.1 localhost\n198.51.100.7 public.example\n127.0.0.1 rebind.example\n"
                                       "169.254.169.254 meta.example\n");
  TlsServer tls;
  const std::string certificates = write_file("fetch_outside_certificates.pem", tls.certificate_pem());
  if (!enter_network_of_its_own(hosts, certificates)) {
    std::fflush(nullptr);
    ::_exit(kNoNamespace);
  }
  Site pub("198.51.100.7"), meta("169.254.169.254"), local;
  const std::string P = ":" + pub.port(), M = ":" + meta.port(), L = ":" + local.port();
  const std::string public_doc = ": a document on the web can't point into the local network";
  const std::string never = ": that address is never fetched";
  const std::string rebind = "rebind.example resolves to this computer or the local network, which isn't fetched from here";

  // Redirects from a public server, followed by the tile fetchers and by downloads.
  struct Redirect {
    std::string to, message;
  } redirects[] = {
      {"http://127.0.0.%31" + L + "/f", "http://127.0.0.%31" + L + "/f" + public_doc},
      {"http://[::ffff:127.0.0.1%25lo]" + L + "/f", "http://[::ffff:127.0.0.1%25lo]" + L + "/f" + public_doc},
      {"http://[::1%25lo]" + L + "/f", "http://[::1%25lo]" + L + "/f" + public_doc},
      {"http://169.254.169.%32%35%34" + M + "/f", "http://169.254.169.%32%35%34" + M + "/f" + never},
      {"http://[::ffff:169.254.169.254%25lo]" + M + "/f", "http://[::ffff:169.254.169.254%25lo]" + M + "/f" + never},
      {"http://[::ffff:a9fe:a9fe%25lo]" + M + "/f", "http://[::ffff:a9fe:a9fe%25lo]" + M + "/f" + never},
      {"http://[fe80::1%25lo]" + M + "/f", "http://[fe80::1%25lo]" + M + "/f" + never},
      {"http://rebind.example" + L + "/f", rebind},
  };
  auto download_agent = remote::make_download_agent(std::chrono::seconds(30));
  for (size_t i = 0; i < std::size(redirects); ++i) {
    const std::string path = "/r" + std::to_string(i);
    pub.answers[path] = redirect_to(redirects[i].to);
    for (const remote::Agent* agent : {&fetcher(), static_cast<const remote::Agent*>(download_agent.get())}) {
      auto got = remote::fetch(*agent, pub.server.url(path), false);
      ASSERT_FALSE(got) << redirects[i].to;
      EXPECT_EQ(got.error().message, redirects[i].message);
    }
    auto head = remote::fetch_head(fetcher(), pub.server.url(path));
    ASSERT_FALSE(head) << redirects[i].to;
    EXPECT_EQ(head.error().message, redirects[i].message);
  }
  pub.answers["/r-public"] = redirect_to("http://public.example" + P + "/f");
  auto followed = remote::fetch(fetcher(), pub.server.url("/r-public"), false);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(std::string(followed->begin(), followed->end()), "{}");
  // A local server may send us into the local network.
  local.answers["/r-local"] = redirect_to("http://rebind.example" + L + "/f");
  EXPECT_TRUE(remote::fetch(fetcher(), local.server.url("/r-local"), false));
  const size_t local_requests = local.server.request_count();

  // Typed by the user: a name of the metadata address is refused when it is
  // connected to; a public address is fetched.
  auto named = remote::download("http://meta.example" + M + "/f");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "meta.example resolves to this computer or the local network, which isn't fetched from here");
  EXPECT_TRUE(remote::download(pub.server.url("/f")));

  // Styles and TileJSON documents on the public server.
  pub.answers["/style-local.json"] = json_answer(raster_style(local.server.url("/t/{z}/{x}/{y}.png")));
  pub.answers["/style-never.json"] = json_answer(raster_style("http://169.254.169.254" + M + "/t/{z}/{x}/{y}.png"));
  pub.answers["/tj.json"] = json_answer({{"tiles", {local.server.url("/t/{z}/{x}/{y}.pbf")}}});
  struct Doc {
    TileSourceSpec spec;
    std::string message;
  } docs[] = {
      {spec_of(pub.server.url("/style-local.json")), local.server.url("/t/{z}/{x}/{y}.png") + public_doc},
      {spec_of(pub.server.url("/style-never.json")), "http://169.254.169.254" + M + "/t/{z}/{x}/{y}.png" + never},
      {spec_of(pub.server.url("/tj.json"), TileSourceKind::Vector), local.server.url("/t/{z}/{x}/{y}.pbf") + public_doc},
  };
  for (const auto& d : docs) {
    auto got = settle_style(d.spec);
    ASSERT_EQ(got.state, OpenedStyle::State::Failed) << d.spec.url;
    EXPECT_EQ(got.error, d.message);
  }
  json sprite_style = raster_style("http://public.example" + P + "/t/{z}/{x}/{y}.png");
  sprite_style["sprite"] = local.server.url("/sprite");
  sprite_style["layers"].push_back({{"id", "i"}, {"type", "symbol"}, {"source", "r"}, {"layout", {{"icon-image", "x"}}}});
  pub.answers["/style-sprite.json"] = json_answer(sprite_style);
  auto sprites = settle_style(spec_of(pub.server.url("/style-sprite.json")));
  ASSERT_EQ(sprites.state, OpenedStyle::State::Ready) << sprites.error;
  EXPECT_TRUE(sprites.style->sprites.empty());
  EXPECT_EQ(sprites.style->notes, std::vector<std::string>{"1 of 1 sprites left out, so their icons and patterns aren't "
                                                           "drawn (Tarnwick won't fetch their addresses): default"});

  // Tiles on a name that resolves to this computer are refused when fetched;
  // tiles on a public name are fetched.
  pub.answers["/style-rebind.json"] = json_answer(raster_style("http://rebind.example" + L + "/t/{z}/{x}/{y}.png"));
  auto rebound = settle_style(spec_of(pub.server.url("/style-rebind.json")));
  ASSERT_EQ(rebound.state, OpenedStyle::State::Ready) << rebound.error;
  ASSERT_TRUE(rebound.style->source("r")->from_web);
  EXPECT_EQ(failure_of(settle("http://rebind.example" + L + "/t/0/0/0.png", true)), rebind);
  auto fetched = settle("http://public.example" + P + "/t/0/0/0.json", true);
  EXPECT_TRUE(std::holds_alternative<TileReady>(fetched)) << failure_of(fetched);

  // Schemes compare without regard to case: https to http is refused however
  // either is written, https to HTTPS is followed.
  tls.start();
  tls.redirects["/down"] = pub.server.url("/f");
  tls.redirects["/up"] = tls.origin("HTTPS") + "/f";
  for (const char* scheme : {"https", "HTTPS", "hTTps"}) {
    auto down = remote::fetch(fetcher(), tls.origin(scheme) + "/down", false);
    ASSERT_FALSE(down) << scheme;
    EXPECT_EQ(down.error().message, pub.server.url("/f") + ": a redirect from https to http");
  }
  const size_t public_requests = pub.server.request_count();
  auto up = remote::fetch(fetcher(), tls.origin() + "/up", false);
  ASSERT_TRUE(up) << up.error().message;
  EXPECT_EQ(std::string(up->begin(), up->end()), "{}");
  EXPECT_EQ(pub.server.request_count(), public_requests);

  EXPECT_EQ(meta.server.request_count(), 0u);
  EXPECT_EQ(local.server.request_count(), local_requests);
}

}  // namespace fetch_outside_test
