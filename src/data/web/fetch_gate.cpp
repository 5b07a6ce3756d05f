#include "data/web/fetch_gate.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "data/s3/address.hpp"
#include "data/s3/resolve.hpp"
#include "data/s3/saved_address.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::web {
namespace {

bool starts_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::iequals_ascii(s.substr(0, prefix.size()), prefix);
}

bool has_space_or_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::decode(s, i);
    i += d.len;
    char32_t c = d.cp;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
      case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
      case 0x202F: case 0x205F: case 0x3000:
        return true;
      default:
        if (c >= 0x2000 && c <= 0x200A) return true;
    }
  }
  return false;
}

// Four decimal numbers of one to three digits, 0 to 255, no leading zeros.
std::optional<uint32_t> standard_ipv4(std::string_view host) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    while (i < host.size() && host[i] >= '0' && host[i] <= '9') ++i;
    size_t len = i - start;
    if (len == 0 || len > 3 || (len > 1 && host[start] == '0')) return std::nullopt;
    unsigned n = 0;
    for (size_t k = start; k < i; ++k) n = n * 10 + unsigned(host[k] - '0');
    if (n > 255) return std::nullopt;
    value = (value << 8) | n;
    ++parts;
    if (i == host.size()) break;
    if (host[i] != '.' || parts == 4) return std::nullopt;
    ++i;
  }
  if (parts != 4) return std::nullopt;
  return value;
}

std::optional<uint64_t> numeric_piece(std::string_view p) {
  if (!p.empty() && p[0] == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  unsigned base = 10;
  if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p.remove_prefix(2);
    if (p.empty()) return 0;
  } else if (p.size() >= 2 && p[0] == '0') {
    base = 8;
    p.remove_prefix(1);
  }
  uint64_t v = 0;
  for (char c : p) {
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    if (v > (UINT64_MAX - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

HostClass numeric_host_class(const std::vector<std::string_view>& pieces) {
  if (pieces.empty() || pieces.size() > 4) return HostClass::Never;
  std::vector<uint64_t> values;
  for (auto p : pieces) {
    auto v = numeric_piece(p);
    if (!v) return HostClass::Never;
    values.push_back(*v);
  }
  for (size_t i = 0; i + 1 < values.size(); ++i)
    if (values[i] > 255) return HostClass::Never;
  static constexpr uint64_t kLastLimit[] = {1ull << 32, 1ull << 24, 1ull << 16, 1ull << 8};
  if (values.back() >= kLastLimit[values.size() - 1]) return HostClass::Never;
  uint64_t address = values.back();
  for (size_t i = 0; i + 1 < values.size(); ++i) address += values[i] << (24 - 8 * i);
  return ipv4_class(uint32_t(address));
}

}  // namespace

HostClass ipv4_class(uint32_t a) {
  auto in = [&](uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
  if (a == 0 || a == 0xFFFFFFFFu || in(0xA9FE0000u, 16)) return HostClass::Never;
  if (in(0x0A000000u, 8) || in(0x64400000u, 10) || in(0x7F000000u, 8) || in(0xAC100000u, 12) ||
      in(0xC0A80000u, 16))
    return HostClass::LocalNetwork;
  return HostClass::Public;
}

HostClass ipv6_class(const unsigned char (&b)[16]) {
  bool zero_head = true;
  for (int i = 0; i < 10; ++i) zero_head = zero_head && b[i] == 0;
  if (zero_head && b[10] == 0xFF && b[11] == 0xFF)
    return ipv4_class(uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15]);
  bool all_zero = zero_head && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0;
  if (all_zero && b[15] == 0) return HostClass::Never;
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return HostClass::Never;
  if (all_zero && b[15] == 1) return HostClass::LocalNetwork;
  if ((b[0] & 0xFE) == 0xFC) return HostClass::LocalNetwork;
  return HostClass::Public;
}

namespace {

// The host name as the HTTP client resolves it: percent escapes decoded, and
// a name in other scripts turned into its ASCII form the way the client's
// IDN library does (full-width digits and other look-alikes become plain
// ones). None when the client would refuse the name.
std::optional<std::string> client_host_name(std::string_view raw) {
  std::string host;
  host.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      host += raw[i];
      continue;
    }
    int hi = i + 2 < raw.size() ? text::hex_digit(raw[i + 1]) : -1;
    int lo = hi >= 0 ? text::hex_digit(raw[i + 2]) : -1;
    if (lo < 0) return std::nullopt;
    host += char(hi * 16 + lo);
    i += 2;
  }
  bool ascii = true;
  for (unsigned char c : host) {
    // What no host name holds: the client refuses these once decoded.
    if (c <= 0x20 || c == 0x7F || std::string_view("/\\?#@[]%:").find(char(c)) != std::string_view::npos)
      return std::nullopt;
    ascii = ascii && c < 0x80;
  }
  if (ascii) return host;
  char* converted = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), reinterpret_cast<uint8_t**>(&converted),
                          IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED)
    rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), reinterpret_cast<uint8_t**>(&converted),
                        IDN2_TRANSITIONAL);
  if (rc != IDN2_OK || !converted) {
    if (converted) idn2_free(converted);
    return std::nullopt;
  }
  std::string out(converted);
  idn2_free(converted);
  return out;
}

// An IPv6 literal as the client reads it: the address before a zone id
// ("%25" or a bare '%', then at least one character). None when the client
// would refuse it.
std::optional<std::array<unsigned char, 16>> client_ipv6(std::string_view inner) {
  size_t pct = inner.find('%');
  if (pct != std::string_view::npos) {
    std::string_view zone = inner.substr(pct + 1);
    if (zone.size() > 2 && zone.starts_with("25")) zone.remove_prefix(2);
    if (zone.empty()) return std::nullopt;
    inner = inner.substr(0, pct);
  }
  std::array<unsigned char, 16> b{};
  if (std::string text(inner); inet_pton(AF_INET6, text.c_str(), b.data()) != 1) return std::nullopt;
  return b;
}

}  // namespace

HostClass host_class(std::string_view address) {
  size_t sep = address.find("://");
  if (sep == std::string_view::npos) return HostClass::Never;
  std::string_view authority = address.substr(sep + 3);
  // The client takes "http:///host" as "http://host".
  if (authority.starts_with('/')) authority.remove_prefix(1);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view raw;
  if (authority.starts_with('[')) {
    raw = authority.substr(1);
    raw = raw.substr(0, raw.find(']'));
    // A zone id names the interface, not the address: the class is the address's.
    if (raw.find('%') != std::string_view::npos) {
      auto b = client_ipv6(raw);
      if (!b) return HostClass::Never;
      unsigned char bytes[16];
      std::copy(b->begin(), b->end(), bytes);
      return ipv6_class(bytes);
    }
  } else {
    raw = authority.substr(0, authority.find(':'));
  }
  std::string host(raw);
  if (!authority.starts_with('[') && (raw.find('%') != std::string_view::npos ||
                                      std::any_of(raw.begin(), raw.end(), [](char c) { return c & 0x80; }))) {
    auto name = client_host_name(raw);
    if (!name) return HostClass::Never;
    host = std::move(*name);
  }
  while (host.ends_with('.')) host.pop_back();
  host = text::ascii_lower(host);

  if (auto v4 = standard_ipv4(host)) return ipv4_class(*v4);
  if (host.find(':') != std::string::npos && host.find('%') == std::string::npos) {
    unsigned char b[16];
    if (inet_pton(AF_INET6, host.c_str(), b) == 1) return ipv6_class(b);
  }

  std::vector<std::string_view> pieces;
  std::string_view h = host;
  for (size_t start = 0;;) {
    size_t dot = h.find('.', start);
    pieces.push_back(h.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string_view last = pieces.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && c >= '0' && c <= '9';
  if (digits || (last.size() > 1 && last.starts_with("0x"))) return numeric_host_class(pieces);

  if (host == "metadata" || host == "instance-data" || host == kComputeMetadataHost) return HostClass::Never;
  if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") || host.ends_with(".internal"))
    return HostClass::LocalNetwork;
  return HostClass::Public;
}

std::expected<std::string, std::string> gate_address(std::string_view address_in) {
  std::string address(address_in);
  // A saved address never holds another one, but stay bounded whatever comes.
  for (int round = 0; round < 8; ++round) {
    auto target = s3::saved_address_target(address);
    if (!target) break;
    if (!*target) return std::unexpected(target->error());
    address = std::move(**target);
  }
  std::string_view rest = address;
  bool anonymous = false;
  while (rest.starts_with(s3::kAnonymousPrefix)) {
    rest.remove_prefix(s3::kAnonymousPrefix.size());
    anonymous = true;
  }
  if (anonymous && rest.starts_with(s3_address::kMarker))
    return std::unexpected(std::string("not a saved S3 address"));
  if (s3::is_s3_address(rest))
    return s3::fetch_address(anonymous ? std::string(s3::kAnonymousPrefix) + std::string(rest) : std::string(rest));
  return std::string(rest);
}

std::expected<void, std::string> check_fetch_address(std::string_view address_in,
                                                     std::optional<std::string_view> referrer) {
  auto mapped = gate_address(address_in);
  if (!mapped) return std::unexpected(mapped.error());
  const std::string& address = *mapped;
  // Storage addresses are signed with the user's saved keys: only the user, or
  // a document read from storage itself, may name them; a web page may not.
  if (referrer && address != address_in) {
    auto from = gate_address(*referrer);
    if (from && *from == *referrer)
      return std::unexpected(fmt::format("{}: only http:// and https:// addresses are fetched", address_in));
  }
  if (!starts_ci(address, "https://") && !starts_ci(address, "http://"))
    return std::unexpected(fmt::format("{}: only http:// and https:// addresses are fetched", address));
  if (has_space_or_control(address)) return std::unexpected(fmt::format("{}: the address has spaces in it", address));
  switch (host_class(address)) {
    case HostClass::Never:
      return std::unexpected(fmt::format("{}: that address is never fetched", address));
    case HostClass::LocalNetwork:
      if (referrer && host_class(*referrer) == HostClass::Public)
        return std::unexpected(fmt::format("{}: a document on the web can't point into the local network", address));
      return {};
    case HostClass::Public:
      return {};
  }
  return {};
}

}  // namespace tolvane::data::web
