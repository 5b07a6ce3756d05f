#include "data/s3/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "data/s3/address.hpp"
#include "data/s3/saved_address.hpp"
#include "data/text.hpp"

namespace tolvane::data::s3 {
namespace {

constexpr std::string_view kChooseSaved = "Choose a saved S3 connection before opening this source.";
constexpr std::string_view kNoLongerMatches = "The saved S3 connection no longer matches this source.";

uint64_t system_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

std::atomic<uint64_t (*)()> g_clock{&system_seconds};

bool starts_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::iequals_ascii(s.substr(0, prefix.size()), prefix);
}

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

AddressTarget target_of(const S3Connection& c) {
  AddressTarget t;
  if (c.endpoint)
    t.endpoint = c.endpoint;
  else
    t.region = c.region;
  return t;
}

std::expected<S3FetchRequest, std::string> sign(std::string_view address, std::string_view region,
                                               const S3Credentials& credentials, std::string_view method) {
  auto canonical = canonical_address(address);
  if (!canonical) return std::unexpected(canonical.error());
  std::string date = amz_date(g_clock.load()());
  auto headers = signed_headers(*canonical, method, region, credentials, date);
  if (!headers) return std::unexpected(headers.error());
  return S3FetchRequest{std::move(*canonical), std::move(*headers), true};
}

S3FetchRequest unsigned_request(std::string address) { return S3FetchRequest{std::move(address), {}, false}; }

std::string_view authority_of(std::string_view after_scheme) {
  return after_scheme.substr(0, after_scheme.find_first_of("/?#"));
}

}  // namespace

void set_clock_for_tests(uint64_t (*clock)()) { g_clock.store(clock ? clock : &system_seconds); }

std::expected<ResolvedSaved, std::string> resolve_saved_address(std::string_view address) {
  auto parsed = s3_address::parse_saved(address);
  if (!parsed) return fail(kChooseSaved);
  if (!*parsed) return std::unexpected(parsed->error());
  const s3_address::SavedS3Address& saved = **parsed;
  if (saved.key.empty()) return fail(kChooseSaved);
  std::optional<std::string> endpoint;
  if (std::string_view e = text::trim(saved.name); !e.empty()) {
    auto p = parse_endpoint(e);
    if (!p) return fail(kNoLongerMatches);
    endpoint = *p;
  }
  std::string_view inner = saved.target;
  if (starts_ci(inner, "s3://")) {
    auto bk = parse_address(inner);
    if (!bk) return fail(kNoLongerMatches);
    auto tc = connection_for_token(saved.key, bk->bucket);
    if (!tc) return std::unexpected(tc.error());
    const S3Connection& c = tc->connection;
    bool listed = std::find(c.buckets.begin(), c.buckets.end(), bk->bucket) != c.buckets.end();
    if (c.endpoint != endpoint || !(listed || tc->granted)) return fail(kNoLongerMatches);
    return ResolvedSaved{object_address(bk->bucket, bk->key, target_of(c)), c};
  }
  size_t sep = inner.find("://");
  if (sep == std::string_view::npos) return fail(kNoLongerMatches);
  std::string scheme = text::iequals_ascii(inner.substr(0, sep), "https") ? "https" : "http";
  std::string_view after = inner.substr(sep + 3);
  std::string_view authority = authority_of(after);
  if (authority.find('@') != std::string_view::npos) return fail(kNoLongerMatches);
  std::string origin = origin_text(scheme, authority);
  std::string host;
  if (origin.starts_with("https://")) host = origin.substr(8);
  host = host.substr(0, host.find(':'));
  std::optional<std::string> bucket;
  bool address_ok = false;
  bool names_no_key = false;
  std::string_view path = after.substr(authority.size());
  std::string_view path_only = path.substr(0, path.find_first_of("?#"));
  if (!endpoint) {
    bucket = bucket_from_host(host, after);
    address_ok = is_aws_s3_host(scheme, origin, host);
    size_t slash = after.find('/');
    names_no_key = slash == std::string_view::npos || after.substr(slash + 1).substr(0, after.substr(slash + 1).find_first_of("?#")).empty();
  } else {
    std::string_view rest = path_only;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    std::string_view seg = rest.substr(0, rest.find('/'));
    if (!seg.empty()) bucket = std::string(seg);
    address_ok = origin == *endpoint;
    names_no_key = path_only.find_first_not_of('/') == std::string_view::npos;
  }
  std::optional<std::string> host_region;
  std::string domain_suffix = fmt::format(".{}", aws_domain());
  if (host.size() > 16 && host.starts_with("s3.") && host.ends_with(domain_suffix) &&
      host.size() > 3 + domain_suffix.size())
    host_region = host.substr(3, host.size() - 3 - domain_suffix.size());
  auto tc = connection_for_token(saved.key, bucket ? std::optional<std::string_view>(*bucket) : std::nullopt);
  if (!tc) return std::unexpected(tc.error());
  const S3Connection& c = tc->connection;
  bool permitted = false;
  if (bucket)
    permitted = std::find(c.buckets.begin(), c.buckets.end(), *bucket) != c.buckets.end() || tc->granted;
  else if (!names_no_key)
    permitted = false;
  else if (endpoint)
    permitted = true;
  else
    permitted = host_region && *host_region == c.region;
  if (c.endpoint == endpoint && address_ok && permitted) return ResolvedSaved{std::string(inner), c};
  return fail(kNoLongerMatches);
}

std::expected<S3FetchRequest, std::string> prepare_fetch(std::string_view address, std::string_view method) {
  if (address.starts_with(s3_address::kMarker)) {
    auto resolved = resolve_saved_address(address);
    if (!resolved) return std::unexpected(resolved.error());
    const S3Connection& c = resolved->connection;
    if (!c.credentials) return unsigned_request(std::move(resolved->address));
    std::string region =
        c.endpoint ? c.region : region_from_host(text::ascii_lower(resolved->address), c.region);
    return sign(resolved->address, region, *c.credentials, method);
  }
  bool anonymous = false;
  if (address.starts_with(kAnonymousPrefix)) {
    address.remove_prefix(kAnonymousPrefix.size());
    if (address.starts_with(s3_address::kMarker)) return fail("not a saved S3 address");
    anonymous = true;
  }
  if (starts_ci(address, "s3://")) {
    auto bk = parse_address(address);
    if (!bk) return std::unexpected(bk.error());
    std::optional<S3Connection> c;
    if (!anonymous) c = connection_for_bucket(bk->bucket);
    std::string a = object_address(bk->bucket, bk->key, c ? target_of(*c) : AddressTarget{});
    if (!c || !c->credentials) return unsigned_request(std::move(a));
    return sign(a, c->region, *c->credentials, method);
  }
  if (anonymous) return unsigned_request(std::string(address));
  std::string lower = text::ascii_lower(address);
  size_t sep = lower.find("://");
  if (sep == std::string::npos) return unsigned_request(std::string(address));
  std::string_view after = std::string_view(lower).substr(sep + 3);
  std::string_view authority = authority_of(after);
  if (authority.find('@') != std::string_view::npos) return unsigned_request(std::string(address));
  std::string_view scheme = std::string_view(lower).substr(0, sep);
  std::string origin = origin_text(scheme, authority);
  std::string_view host = authority.substr(0, authority.find(':'));
  std::optional<S3Connection> chosen;
  std::string region;
  std::vector<S3Connection> candidates = untokened_signing_connections();
  for (const S3Connection& c : candidates) {
    if (c.endpoint && *c.endpoint == origin) {
      chosen = c;
      region = c.region;
      break;
    }
  }
  if (!chosen && is_aws_s3_host(scheme, origin, host)) {
    auto bucket = bucket_from_host(host, after);
    if (bucket) {
      for (const S3Connection& c : candidates)
        if (!c.endpoint && c.grants_bucket(*bucket)) {
          chosen = c;
          break;
        }
    } else {
      std::string_view path = after.substr(authority.size());
      bool empty_path = path.substr(0, path.find_first_of("?#")).empty();
      std::string prefix = "s3.";
      std::string suffix = fmt::format(".{}", aws_domain());
      if (empty_path && host.starts_with(prefix) && host.ends_with(suffix) &&
          host.size() > prefix.size() + suffix.size()) {
        std::string_view host_region = host.substr(prefix.size(), host.size() - prefix.size() - suffix.size());
        for (const S3Connection& c : candidates)
          if (!c.endpoint && c.region == host_region) {
            chosen = c;
            break;
          }
      }
    }
    if (chosen) region = region_from_host(lower, chosen->region);
  }
  if (!chosen) return unsigned_request(std::string(address));
  return sign(address, region, *chosen->credentials, method);
}

std::expected<std::string, std::string> fetch_address(std::string_view address) {
  if (address.starts_with(s3_address::kMarker)) {
    auto resolved = resolve_saved_address(address);
    if (!resolved) return std::unexpected(resolved.error());
    return std::move(resolved->address);
  }
  bool anonymous = false;
  if (address.starts_with(kAnonymousPrefix)) {
    address.remove_prefix(kAnonymousPrefix.size());
    anonymous = true;
  }
  auto bk = parse_address(address);
  if (!bk) return std::unexpected(bk.error());
  std::optional<S3Connection> c;
  if (!anonymous) c = connection_for_bucket(bk->bucket);
  return object_address(bk->bucket, bk->key, c ? target_of(*c) : AddressTarget{});
}

std::optional<std::expected<std::string, std::string>> saved_address_target(std::string_view address) {
  auto parsed = s3_address::parse_saved(address);
  if (!parsed) return std::nullopt;
  if (!*parsed) return std::unexpected(parsed->error());
  std::string_view inner = (*parsed)->target;
  if (!starts_ci(inner, "s3://")) return std::string(inner);
  auto bk = parse_address(inner);
  if (!bk) return std::unexpected(bk.error());
  AddressTarget target;
  if (std::string_view e = text::trim((*parsed)->name); !e.empty()) {
    auto p = parse_endpoint(e);
    if (!p) return std::unexpected(p.error());
    target.endpoint = *p;
  } else {
    target.region = std::string(kDefaultRegion);
  }
  return object_address(bk->bucket, bk->key, target);
}

}  // namespace tolvane::data::s3
