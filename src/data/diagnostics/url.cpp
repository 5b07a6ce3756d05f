#include "data/diagnostics/url.hpp"

#include <vector>

#include <unicode/uidna.h>

#include "data/source/credentials.hpp"

namespace tolvane::data::diagnostics::url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

enum class Set { Fragment, Query, SpecialQuery, Path, Userinfo };

bool needs_encoding(unsigned char c, Set set) {
  if (c <= 0x1F || c >= 0x7F) return true;
  auto fragment = [&] { return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; };
  auto query = [&] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
  auto path = [&] { return query() || c == '?' || c == '`' || c == '{' || c == '}'; };
  switch (set) {
    case Set::Fragment: return fragment();
    case Set::Query: return query();
    case Set::SpecialQuery: return query() || c == '\'';
    case Set::Path: return path();
    case Set::Userinfo:
      return path() || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

std::string encode(std::string_view s, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool forbidden_host_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\':
    case ']': case '^': case '|':
      return true;
    default: return false;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// UTS #46 ToASCII with the URL standard's options; empty on failure.
std::string domain_to_ascii(std::string_view host) {
  static UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &err);
    return U_FAILURE(err) ? nullptr : p;
  }();
  if (!idna || host.size() > 4096) return {};
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &err);
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(err) || (info.errors & ~kIgnored) != 0) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

bool is_single_dot(std::string_view s) {
  return s == "." || credentials::ascii_lower(s) == "%2e";
}
bool is_double_dot(std::string_view s) {
  auto l = credentials::ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Path segments with dot segments resolved, each segment percent-encoded.
std::string parse_path(std::string_view raw, bool special) {
  std::vector<std::string> segs;
  size_t i = 0;
  if (!raw.empty() && (raw[0] == '/' || (special && raw[0] == '\\'))) i = 1;
  std::string_view rest = raw.substr(i);
  size_t from = 0;
  while (true) {
    size_t end = from;
    while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\')) ++end;
    std::string_view seg = rest.substr(from, end - from);
    bool last = end >= rest.size();
    if (is_double_dot(seg)) {
      if (!segs.empty()) segs.pop_back();
      if (last) segs.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) segs.emplace_back();
    } else {
      segs.push_back(encode(seg, Set::Path));
    }
    if (last) break;
    from = end + 1;
  }
  std::string out;
  for (auto& s : segs) out += "/" + s;
  return out;
}

std::optional<std::string> parse_host(std::string_view h, bool special) {
  if (!h.empty() && h[0] == '[') {
    if (h.back() != ']' || h.size() < 3) return std::nullopt;
    for (char c : h.substr(1, h.size() - 2))
      if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
        return std::nullopt;
    return credentials::ascii_lower(h);
  }
  if (!special) {
    for (char c : h)
      if (c != '%' && forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
    return encode(h, Set::Fragment);
  }
  // Special hosts are percent-decoded, then mapped to ASCII by UTS #46 as
  // browsers do (lower case, punycode for non-ASCII labels).
  std::string decoded = percent_decode(h);
  std::string out = domain_to_ascii(decoded);
  if (out.empty()) return std::nullopt;
  for (char c : out)
    if (forbidden_host_char(static_cast<unsigned char>(c)) || c == '%') return std::nullopt;
  return out;
}

}  // namespace

std::optional<Url> parse(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  s.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  size_t colon = 1;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' ||
                              s[colon] == '-' || s[colon] == '.'))
    ++colon;
  if (colon >= s.size() || s[colon] != ':') return std::nullopt;

  Url u;
  u.scheme = credentials::ascii_lower(std::string_view(s).substr(0, colon));
  u.special = is_special(u.scheme);
  std::string_view rest = std::string_view(s).substr(colon + 1);

  // Fragment and query come off the end first.
  if (size_t h = rest.find('#'); h != std::string_view::npos) {
    u.fragment = encode(rest.substr(h + 1), Set::Fragment);
    rest = rest.substr(0, h);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = encode(rest.substr(q + 1), u.special ? Set::SpecialQuery : Set::Query);
    rest = rest.substr(0, q);
  }

  auto is_slash = [&](char c) { return c == '/' || (u.special && c == '\\'); };
  bool has_authority = false;
  if (u.special && u.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (!has_authority) {
    if (u.special) {
      u.path = parse_path(rest, true);  // "file:" without slashes
    } else {
      u.path = encode(rest, Set::Fragment);  // opaque path
    }
    return u;
  }

  size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end])) ++end;
  std::string_view authority = rest.substr(0, end);
  std::string_view path = rest.substr(end);

  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    size_t c = info.find(':');
    u.username = encode(info.substr(0, c), Set::Userinfo);
    if (c != std::string_view::npos) u.password = encode(info.substr(c + 1), Set::Userinfo);
  }

  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_text = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host_text = authority.substr(0, c);
    port_text = authority.substr(c + 1);
  }

  if (port_text && !port_text->empty()) {
    uint32_t port = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<uint32_t>(c - '0');
      if (port > 65535) return std::nullopt;
    }
    if (port != default_port(u.scheme)) u.port = static_cast<uint16_t>(port);
  }

  if (host_text.empty()) {
    if (u.special && u.scheme != "file") return std::nullopt;
    if (!u.username.empty() || !u.password.empty() || u.port) return std::nullopt;
  } else {
    auto host = parse_host(host_text, u.special);
    if (!host) return std::nullopt;
    if (u.scheme == "file" && *host == "localhost") host->clear();
    if (!host->empty()) u.host = std::move(*host);
  }
  u.path = u.special ? parse_path(path, true) : (path.empty() ? std::string() : parse_path(path, false));
  return u;
}

std::string serialize(const Url& u) {
  std::string out = u.scheme + ":";
  if (u.host || u.scheme == "file") {
    out += "//";
    if (!u.username.empty() || !u.password.empty()) {
      out += u.username;
      if (!u.password.empty()) out += ":" + u.password;
      out += "@";
    }
    if (u.host) out += *u.host;
    if (u.port) out += ":" + std::to_string(*u.port);
  }
  out += u.path;
  if (u.query) out += "?" + *u.query;
  if (u.fragment) out += "#" + *u.fragment;
  return out;
}

std::string origin_key(const Url& u) {
  bool tuple = u.scheme == "http" || u.scheme == "https" || u.scheme == "ws" || u.scheme == "wss" ||
               u.scheme == "ftp";
  std::string out = u.scheme + "://" + u.host.value_or("");
  if (tuple && u.port) out += ":" + std::to_string(*u.port);
  return out;
}

}  // namespace tolvane::data::diagnostics::url
