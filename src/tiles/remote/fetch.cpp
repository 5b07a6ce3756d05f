#include "tiles/remote/fetch.hpp"

#include <fmt/format.h>

#include <mutex>

#include "data/source/credentials.hpp"
#include "data/text.hpp"
#include "data/s3/resolve.hpp"
#include "data/web/fetch_gate.hpp"
#include "tiles/arcgis_auth/portal_requests.hpp"
#include "tiles/earthdata/token.hpp"
#include "tiles/mbtiles/source.hpp"
#include "tiles/pmtiles/ranges.hpp"
#include "tiles/remote/http.hpp"
#include "tiles/remote/markers.hpp"
#include "tiles/remote/resolve.hpp"

namespace tolvane::tiles::remote {
namespace {

std::mutex g_tokens_mutex;
TokenLookup g_tokens = default_token_lookup();

TokenLookup tokens() {
  std::lock_guard lock(g_tokens_mutex);
  return g_tokens;
}

// Addresses in messages lose their secret query items.
std::string shown(std::string_view address) {
  std::string a(address);
  data::credentials::redact_url_secrets(a);
  return a;
}

FetchError other(std::string message) { return FetchError{{}, std::move(message), {}, FetchErrorKind::Other, 0}; }

FetchError no_ranges(std::string_view base) {
  return other(fmt::format("{}: the server doesn't answer byte-range requests", shown(base)));
}

FetchError earthdata_refused(std::string_view base, const TokenLookup& t) {
  std::string text = t.earthdata_refusal ? t.earthdata_refusal(base) : std::string(base);
  return FetchError{{}, std::move(text), {}, FetchErrorKind::Http, 401};
}

FetchError status_error(uint16_t status) {
  return FetchError{{}, fmt::format("http status: {}", status), {}, FetchErrorKind::Http, status};
}

FetchError described(const http::Answer& answer) {
  std::string_view body(reinterpret_cast<const char*>(answer.body.data()), answer.body.size());
  FetchError e = http_error_details({}, answer.status, answer.headers, body);
  if (e.details) e.details->user_agent = user_agent();
  return e;
}

bool is_earthdata(std::string_view address, const TokenLookup& t) {
  return t.is_earthdata && t.is_earthdata(address);
}

// The token headers of one hop, asked for the address of that hop.
void add_tokens(std::vector<std::string>& headers, const std::string& address, const TokenLookup& t) {
  if (auto value = t.earthdata ? t.earthdata(address) : std::nullopt) headers.push_back("Authorization: " + *value);
  if (auto value = t.arcgis ? t.arcgis(address) : std::nullopt) headers.push_back("X-Esri-Authorization: " + *value);
}

// Schemes compare without regard to case.
bool starts_https(std::string_view a) { return a.size() >= 8 && data::text::iequals_ascii(a.substr(0, 8), "https://"); }

// A redirect from a server on the public internet may not lead into the
// local network, by any name: the next hop then connects to public
// addresses only. A server on the local network may send us anywhere the
// gate allows.
bool sent_from_the_web(const http::Answer& answer, std::string_view current) {
  return answer.peer_public && data::web::host_class(current) == data::web::HostClass::Public;
}

void add_signed_headers(http::Request& req, const data::s3::HeaderList& headers) {
  for (const auto& [name, value] : headers) req.headers.push_back(fmt::format("{}: {}", name, value));
}

// A signed request is bound to its host, so a redirect elsewhere can't carry it.
FetchError signed_redirect(std::string_view base, uint16_t status) {
  return other(fmt::format("{}: the S3 endpoint answered with a redirect (HTTP {}), which a signed request doesn't "
                           "follow: check the connection's region and endpoint",
                           shown(base), status));
}

// The redirect checks shared by GET and HEAD; gives the new address.
std::expected<std::string, FetchError> follow(const http::Answer& answer, const std::string& current, int& hops) {
  const std::string* location = http::header(answer.headers, "location");
  if (!location || !is_visible_ascii(*location)) return std::unexpected(other("a redirect with no Location"));
  std::string next = resolve_url(current, *location);
  if (auto gate = data::web::check_fetch_address(next, current); !gate) return std::unexpected(other(gate.error()));
  if (starts_https(current) && !starts_https(next))
    return std::unexpected(other(fmt::format("{}: a redirect from https to http", shown(next))));
  if (++hops > 5) return std::unexpected(other("too many redirects"));
  return next;
}

std::expected<Bytes, FetchError> fetch_web(const Agent& agent, std::string_view address, bool describe_errors,
                                           std::optional<uint16_t>& status_seen) {
  auto prefixed = parse_download_prefix(address);
  uint64_t limit = prefixed.limit.value_or(kDefaultBodyLimit);
  auto tailed = parse_tail_marker(prefixed.rest);
  auto ranged = parse_range_marker(tailed.rest);
  uint64_t tail = tailed.tail.value_or(0);  // 0: no tail
  std::optional<std::pair<uint64_t, uint64_t>> range = ranged.range;
  // Storage addresses are fetched at the web address of their object, with
  // signed headers when the connection serving them holds keys.
  auto prepared = data::s3::prepare_fetch(ranged.rest);
  if (!prepared) return std::unexpected(FetchError::from_message(prepared.error()));
  std::string_view base = ranged.rest;
  const bool signed_request = prepared->signed_request;
  TokenLookup tk = tokens();

  std::string current = std::move(prepared->address);
  int hops = 0;
  bool probing = false;
  bool from_web = false;
  while (true) {
    http::Request req;
    req.url = current;
    req.refuse_local = from_web;
    if (range || tail > 0) {
      req.headers.push_back(range ? fmt::format("Range: bytes={}-{}", range->first, range->second)
                                  : fmt::format("Range: bytes=-{}", tail));
      req.headers.push_back("Accept-Encoding: identity");
    }
    if (signed_request) {
      if (hops == 0) add_signed_headers(req, prepared->headers);
    } else {
      add_tokens(req.headers, current, tk);
    }
    uint64_t body_keep = limit + 1;
    if (tail > 0 && !range) body_keep = std::min(limit, tail) + 1;
    req.keep = [&](uint16_t s) -> uint64_t {
      if (s >= 400) return describe_errors ? 16384 : 0;
      if (s >= 300) return 0;
      if (probing) return 64;
      return body_keep;
    };
    auto got = http::exchange(agent, req);
    if (!got) return std::unexpected(std::move(got.error()));
    const http::Answer& answer = *got;
    uint16_t status = answer.status;
    status_seen = status;

    if (status == 401 && is_earthdata(current, tk)) return std::unexpected(earthdata_refused(base, tk));
    if (status == 501 && tail > 0 && !range) {
      tail = 0;
      range = std::pair<uint64_t, uint64_t>{0, 0};
      probing = true;
      continue;
    }
    if (status >= 400)
      return std::unexpected(describe_errors && !signed_request ? described(answer) : status_error(status));
    if (status >= 300) {
      if (signed_request) return std::unexpected(signed_redirect(base, status));
      bool was_earthdata = is_earthdata(current, tk);
      auto next = follow(answer, current, hops);
      if (!next) return std::unexpected(std::move(next.error()));
      if (was_earthdata && tk.is_earthdata_login && tk.is_earthdata_login(*next))
        return std::unexpected(earthdata_refused(base, tk));
      from_web = sent_from_the_web(answer, current);
      current = std::move(*next);
      continue;
    }
    if (status < 200) return std::unexpected(other(fmt::format("HTTP {}", status)));
    if (probing) {
      // The first byte's answer names the total size after its last '/'.
      const std::string* cr = http::header(answer.headers, "content-range");
      if (status != 206 || !cr || !is_visible_ascii(*cr)) return std::unexpected(no_ranges(base));
      std::string_view total_text = std::string_view(*cr).substr(cr->rfind('/') + 1);
      auto total = parse_count(total_text);
      if (!total) return std::unexpected(no_ranges(base));
      uint64_t n = tailed.tail.value_or(0);
      range = std::pair<uint64_t, uint64_t>{n > *total ? 0 : *total - n, *total - 1};
      probing = false;
      continue;
    }
    if (status == 204) return Bytes{};
    if (range && status != 206 && range->first != 0) return std::unexpected(no_ranges(base));
    if (tail > 0 && !range && status != 206) {
      if (answer.body.size() > tail) return std::unexpected(no_ranges(base));
      if (answer.body.size() > limit) return std::unexpected(other(fmt::format("larger than {} bytes", limit)));
      return answer.body;
    }
    if (answer.body.size() > limit) return std::unexpected(other(fmt::format("larger than {} bytes", limit)));
    if (range && status == 200 && answer.body.size() > range->second - range->first + 1)
      return std::unexpected(no_ranges(base));
    return answer.body;
  }
}

}  // namespace

TokenLookup default_token_lookup() {
  TokenLookup t;
  t.earthdata = &earthdata::authorization_for;
  t.is_earthdata = &earthdata::is_earthdata_address;
  t.is_earthdata_login = &earthdata::is_login_address;
  t.earthdata_refusal = &earthdata::refusal_message;
  t.arcgis = &arcgis_auth::authorization_header;
  return t;
}

void install_token_lookup(TokenLookup lookup) {
  std::lock_guard lock(g_tokens_mutex);
  g_tokens = lookup;
}

std::expected<Bytes, FetchError> read_local(std::string_view address) {
  if (address.starts_with("mbtiles:")) {
    auto bytes = mbtiles::read_local_tile(address);
    if (!bytes) return std::unexpected(FetchError::from_message(bytes.error()));
    return std::move(*bytes);
  }
  if (address.starts_with("local-file:")) {
    auto ranged = parse_range_marker(address.substr(11));
    if (!ranged.range) return std::unexpected(other("a local read without a range"));
    auto bytes = pmtiles::read_local_range(ranged.rest, ranged.range->first,
                                           ranged.range->second - ranged.range->first + 1);
    if (!bytes) return std::unexpected(FetchError::from_message(bytes.error()));
    return std::move(*bytes);
  }
  return std::unexpected(other(fmt::format("{}: not a local read", address)));
}

std::expected<Bytes, FetchError> fetch(const Agent& agent, std::string_view address, bool describe_errors,
                                       std::span<const uint16_t> quiet_statuses) {
  // Local reads are asked for by the archive readers alone (`read_local`);
  // an address that reaches the web fetch with one of their marks came from
  // elsewhere and is refused like any address that isn't http or https.
  if (address.starts_with("mbtiles:") || address.starts_with("local-file:"))
    return std::unexpected(other(fmt::format("{}: only http:// and https:// addresses are fetched", address)));
  FetchRecord record{std::chrono::steady_clock::now(), std::string(address), "GET",
                     data::diagnostics::current_capture(), {quiet_statuses.begin(), quiet_statuses.end()}, {}};
  std::optional<uint16_t> status;
  auto result = fetch_web(agent, address, describe_errors, status);
  if (!result) {
    record.status = status;
    record_fetch_failure(record, result.error());
  }
  return result;
}

std::expected<Bytes, FetchError> fetch_reporting(const Agent& agent, std::string_view address) {
  auto r = fetch(agent, address, true);
  if (!r) r.error().body.assign(address.begin(), address.end());
  return r;
}

std::expected<HeadFacts, FetchError> fetch_head(const Agent& agent, std::string_view address) {
  FetchRecord record{std::chrono::steady_clock::now(), std::string(address), "HEAD",
                     data::diagnostics::current_capture(), {}, {}};
  auto run = [&]() -> std::expected<HeadFacts, FetchError> {
    auto prepared = data::s3::prepare_fetch(address, "HEAD");
    if (!prepared) return std::unexpected(FetchError::from_message(prepared.error()));
    std::string current = prepared->address;
    int hops = 0;
    bool from_web = false;
    TokenLookup tk = tokens();
    while (true) {
      http::Request req;
      req.method = "HEAD";
      req.url = current;
      req.refuse_local = from_web;
      if (prepared->signed_request) {
        if (hops == 0) add_signed_headers(req, prepared->headers);
      } else {
        add_tokens(req.headers, current, tk);
      }
      auto got = http::exchange(agent, req);
      if (!got) return std::unexpected(std::move(got.error()));
      record.status = got->status;
      if (got->status >= 400) return std::unexpected(http_error_details({}, got->status, got->headers, {}));
      if (got->status >= 300) {
        if (prepared->signed_request) return std::unexpected(signed_redirect(address, got->status));
        auto next = follow(*got, current, hops);
        if (!next) return std::unexpected(std::move(next.error()));
        from_web = sent_from_the_web(*got, current);
        current = std::move(*next);
        continue;
      }
      HeadFacts facts;
      if (auto* v = http::header(got->headers, "x-tiff-header-length"); v && is_visible_ascii(*v))
        facts.header_length = parse_count(*v);
      if (auto* v = http::header(got->headers, "content-type"); v && is_visible_ascii(*v)) facts.content_type = *v;
      if (auto* v = http::header(got->headers, "accept-ranges")) facts.byte_ranges = accepts_byte_ranges(*v);
      return facts;
    }
  };
  auto result = run();
  if (!result) record_fetch_failure(record, result.error());
  return result;
}

std::expected<Bytes, FetchError> post_json(const Agent& agent, std::string_view address, std::span<const uint8_t> body) {
  FetchRecord record{std::chrono::steady_clock::now(), std::string(address), "POST",
                     data::diagnostics::current_capture(), {}, {}};
  http::Request req;
  req.method = "POST";
  req.url = std::string(address);
  req.headers = {"Content-Type: application/json", "Accept: application/json"};
  req.body.assign(body.begin(), body.end());
  req.keep = [](uint16_t s) -> uint64_t { return s >= 200 && s <= 299 ? 16'777'217 : 0; };
  auto result = [&]() -> std::expected<Bytes, FetchError> {
    auto got = http::exchange(agent, req);
    if (!got) return std::unexpected(std::move(got.error()));
    record.status = got->status;
    if (got->status < 200 || got->status > 299)
      return std::unexpected(FetchError::from_message(fmt::format("http status: {}", got->status)));
    if (got->body.size() > 16'777'216) return std::unexpected(other("larger than 16777216 bytes"));
    return std::move(got->body);
  }();
  if (!result) record_fetch_failure(record, result.error());
  return result;
}

}  // namespace tolvane::tiles::remote
