// The fetch gate's host classes against the HTTP client's own reading of an
// address. The input is what follows "http://"; for every spelling that
// libcurl's URL parser takes, the host it yields is read the way the
// connection reads it (an IPv6 literal without its zone id, a name in other
// scripts through the same IDN conversion, numeric IPv4 forms by the system
// resolver's rules), and the gate must give that host's class: for an address
// the class of the address itself, for a name the class of the name as the
// client spells it.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <idn2.h>

#include <memory>
#include <optional>
#include <string>

#include "data/web/fetch_gate.hpp"
#include "fuzz_support.hpp"

namespace {

using tolvane::data::web::HostClass;

struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

std::optional<std::string> ascii_name(const std::string& host) {
  for (unsigned char c : host)
    if (c >= 0x80) {
      char* out = nullptr;
      int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), reinterpret_cast<uint8_t**>(&out),
                              IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
      if (rc == IDN2_DISALLOWED)
        rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), reinterpret_cast<uint8_t**>(&out),
                            IDN2_TRANSITIONAL);
      if (rc != IDN2_OK || !out) {
        if (out) idn2_free(out);
        return std::nullopt;
      }
      std::string s(out);
      idn2_free(out);
      return s;
    }
  return host;
}

// The class of what the client connects to; none when it takes no such address.
std::optional<HostClass> client_class(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  CurlText scheme, host;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK || std::string(scheme.p) != "http")
    return std::nullopt;
  // The host as the connection uses it: escapes already decoded once; a '%'
  // left over (an escape the parser couldn't read) names nothing it resolves.
  if (curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK) return std::nullopt;
  std::string h(host.p);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    unsigned char b[16];
    if (inet_pton(AF_INET6, h.substr(1, h.size() - 2).c_str(), b) != 1) return std::nullopt;
    return tolvane::data::web::ipv6_class(b);
  }
  if (h.find('%') != std::string::npos) return std::nullopt;
  auto name = ascii_name(h);
  if (!name || name->empty()) return std::nullopt;
  for (unsigned char c : *name)
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
  in_addr a{};
  if (inet_aton(name->c_str(), &a) == 1) return tolvane::data::web::ipv4_class(ntohl(a.s_addr));
  return tolvane::data::web::host_class("http://" + *name + "/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::text(data, size);
  if (rest.size() > 512) return 0;
  const std::string url = "http://" + std::string(rest);
  // Spaces and control characters are refused before any host is looked at.
  for (unsigned char c : rest)
    if (c <= 0x20 || c == 0x7F) return 0;
  HostClass gate = tolvane::data::web::host_class(url);
  auto client = client_class(url);
  if (client && *client != gate) __builtin_trap();
  return 0;
}
