#include "data/s3/address.hpp"

#include <fmt/format.h>

#include <vector>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "data/web/fetch_gate.hpp"

namespace tolvane::data::s3 {
namespace {

bool starts_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::iequals_ascii(s.substr(0, prefix.size()), prefix);
}

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_ascii_alnum(char c) { return is_lower_alnum(c) || (c >= 'A' && c <= 'Z'); }

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view cut_at_any(std::string_view s, std::string_view stops) {
  size_t p = s.find_first_of(stops);
  return p == std::string_view::npos ? s : s.substr(0, p);
}

std::string_view first_label_of_domain() {
  std::string_view d = aws_domain();
  return d.substr(0, d.find('.'));
}

}  // namespace

std::string_view aws_domain() { return "amazonaws.com"; }

bool is_bucket_name(std::string_view b) {
  if (b.size() < 3 || b.size() > 63) return false;
  for (char c : b)
    if (!is_lower_alnum(c) && c != '.' && c != '-') return false;
  return is_lower_alnum(b.front()) && is_lower_alnum(b.back());
}

bool is_key(std::string_view key) {
  if (key.size() > 1024 || !utf8::is_valid(key)) return false;
  for (size_t i = 0; i < key.size();) {
    utf8::Decoded d = utf8::decode(key, i);
    if (is_control(d.cp)) return false;
    i += d.len;
  }
  return true;
}

bool is_s3_address(std::string_view text) { return starts_ci(text, "s3://"); }

std::expected<BucketKey, std::string> parse_address(std::string_view text) {
  if (!is_s3_address(text)) return std::unexpected(fmt::format("{}: not an s3:// address", text));
  std::string_view rest = text.substr(5);
  size_t slash = rest.find('/');
  std::string_view bucket = rest.substr(0, slash);
  std::string_view key = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  if (!is_bucket_name(bucket)) return std::unexpected(fmt::format("{}: '{}' isn't a bucket name", text, bucket));
  if (!is_key(key)) return std::unexpected(fmt::format("{}: the key isn't one S3 takes", text));
  return BucketKey{std::string(bucket), std::string(key)};
}

std::string uri_encode(std::string_view text, bool encode_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~' || (ch == '/' && !encode_slash)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  if (utf8::is_valid(bytes)) return bytes;
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    utf8::Decoded d = utf8::decode(bytes, i);
    utf8::append(out, d.cp);
    i += d.len;
  }
  return out;
}

std::string decode_path_segment(std::string_view text) {
  std::string plus_kept;
  plus_kept.reserve(text.size());
  for (char c : text) {
    if (c == '+')
      plus_kept += "%2B";
    else
      plus_kept.push_back(c);
  }
  return form_decode(plus_kept);
}

std::string origin_text(std::string_view scheme_in, std::string_view authority_in) {
  std::string scheme = text::ascii_lower(scheme_in);
  std::string authority = text::ascii_lower(authority_in);
  std::string_view port = scheme == "https" ? ":443" : ":80";
  if (authority.ends_with(port)) authority.resize(authority.size() - port.size());
  return scheme + "://" + authority;
}

std::expected<std::string, std::string> parse_endpoint(std::string_view text_in) {
  std::string_view t = text::trim(text_in);
  while (t.ends_with('/')) t.remove_suffix(1);
  std::string lower = text::ascii_lower(t);
  if (t.empty() || (!lower.starts_with("https://") && !lower.starts_with("http://")))
    return std::unexpected(fmt::format("{}: an endpoint is an https:// (or http://) address", t));
  size_t sep = t.find("://");
  std::string_view scheme = t.substr(0, sep);
  std::string_view rest = t.substr(sep + 3);
  if (rest.empty() || rest.find_first_of("/?#@") != std::string_view::npos)
    return std::unexpected(fmt::format(
        "{}: an endpoint is a scheme and a host (and port), such as https://objects.example.com:9000", t));
  std::string endpoint = origin_text(scheme, rest);
  if (auto gate = web::check_fetch_address(endpoint); !gate) return std::unexpected(gate.error());
  return endpoint;
}

std::string object_address(std::string_view bucket, std::string_view key, const AddressTarget& target) {
  std::string k = uri_encode(key, false);
  if (target.endpoint) return fmt::format("{}/{}/{}", *target.endpoint, bucket, k);
  bool dotted = bucket.find('.') != std::string_view::npos;
  if (target.region) {
    if (dotted) return fmt::format("https://s3.{}.{}/{}/{}", *target.region, aws_domain(), bucket, k);
    return fmt::format("https://{}.s3.{}.{}/{}", bucket, *target.region, aws_domain(), k);
  }
  if (dotted) return fmt::format("https://s3.{}/{}/{}", aws_domain(), bucket, k);
  return fmt::format("https://{}.s3.{}/{}", bucket, aws_domain(), k);
}

std::string service_address(const AddressTarget& target) {
  if (target.endpoint) return *target.endpoint + "/";
  return fmt::format("https://s3.{}.{}/", target.region.value_or(std::string(kDefaultRegion)), aws_domain());
}

std::expected<std::string, std::string> resolve_address(std::string_view address,
                                                        std::optional<std::string_view> region) {
  auto parsed = parse_address(address);
  if (!parsed) return std::unexpected(parsed.error());
  AddressTarget target;
  if (region) target.region = std::string(*region);
  return object_address(parsed->bucket, parsed->key, target);
}

std::optional<std::string> bucket_from_host(std::string_view host, std::string_view rest) {
  if (size_t p = host.find(".s3."); p != std::string_view::npos) return std::string(host.substr(0, p));
  if (size_t p = host.find(".s3-"); p != std::string_view::npos) return std::string(host.substr(0, p));
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view bucket = cut_at_any(rest.substr(slash + 1), "#/?");
  if (!is_bucket_name(bucket)) return std::nullopt;
  return std::string(bucket);
}

std::string region_from_host(std::string_view address, std::string_view default_region) {
  std::string_view host = address;
  if (size_t p = host.find("://"); p != std::string_view::npos) host = host.substr(p + 3);
  host = cut_at_any(host, "#/?");
  host = cut_at_any(host, ":");
  std::string_view candidate;
  if (size_t p = host.find(".s3."); p != std::string_view::npos)
    candidate = host.substr(p + 4);
  else if (host.starts_with("s3."))
    candidate = host.substr(3);
  else if (size_t q = host.find(".s3-"); q != std::string_view::npos)
    candidate = host.substr(q + 4);
  else if (host.starts_with("s3-"))
    candidate = host.substr(3);
  else
    return std::string(default_region);
  candidate = cut_at_any(candidate, ".");
  if (candidate.empty() || candidate == first_label_of_domain() || candidate == "dualstack")
    return std::string(default_region);
  return std::string(candidate);
}

bool is_aws_s3_host(std::string_view scheme, std::string_view origin, std::string_view host) {
  if (scheme != "https") return false;
  if (origin != fmt::format("https://{}", host)) return false;
  if (!host.ends_with(fmt::format(".{}", aws_domain()))) return false;
  return host.starts_with("s3.") || host.find(".s3.") != std::string_view::npos || host.starts_with("s3-") ||
         host.find(".s3-") != std::string_view::npos;
}

std::optional<std::string> bucket_of_address(const std::optional<std::string>& endpoint, std::string_view address) {
  if (is_s3_address(address)) {
    auto parsed = parse_address(address);
    if (!parsed) return std::nullopt;
    return parsed->bucket;
  }
  size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  if (endpoint) {
    std::string_view rest = address.substr(sep + 3);
    size_t end = rest.find_first_of("/?#");
    if (end == std::string_view::npos) return std::nullopt;
    rest = rest.substr(end);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    std::string_view segment = cut_at_any(rest, "/?#");
    if (!is_bucket_name(segment)) return std::nullopt;
    return std::string(segment);
  }
  std::string lower = text::ascii_lower(address);
  std::string_view after = std::string_view(lower).substr(sep + 3);
  std::string_view host = cut_at_any(cut_at_any(after, "/?#"), ":");
  return bucket_from_host(host, after);
}

std::optional<std::string> check_region_name(std::string_view t) {
  while (!t.empty() && !is_ascii_alnum(t.front())) t.remove_prefix(1);
  while (!t.empty() && !is_ascii_alnum(t.back())) t.remove_suffix(1);
  if (t.size() > 30) return std::nullopt;
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dash = t.find('-', start);
    parts.push_back(t.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() < 3 || parts.front().size() != 2) return std::nullopt;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) return std::nullopt;
    for (char c : parts[i])
      if (c < 'a' || c > 'z') return std::nullopt;
  }
  std::string_view last = parts.back();
  if (last.empty() || last.size() > 2) return std::nullopt;
  for (char c : last)
    if (c < '0' || c > '9') return std::nullopt;
  return std::string(t);
}

std::optional<std::string> region_from_error(std::string_view text) {
  if (size_t p = text.find(" location constraint"); p != std::string_view::npos) {
    std::string_view before = text.substr(0, p);
    size_t space = before.rfind(' ');
    std::string_view last = space == std::string_view::npos ? before : before.substr(space + 1);
    if (auto r = check_region_name(last)) return r;
  }
  std::string domain_suffix = fmt::format(".{}", aws_domain());
  size_t at = text.find(".s3.");
  while (at != std::string_view::npos) {
    size_t from = at + 4;
    size_t next = text.find(".s3.", from);
    std::string_view piece = text.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    if (size_t d = piece.find(domain_suffix); d != std::string_view::npos) {
      if (auto r = check_region_name(piece.substr(0, d))) return r;
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace tolvane::data::s3
