#include "data/s3/sign.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>

#include "data/s3/address.hpp"
#include "data/text.hpp"

namespace tolvane::data::s3 {
namespace {

using Digest = std::array<unsigned char, 32>;

Digest hmac(std::string_view key, std::string_view data) {
  Digest out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &len);
  return out;
}

std::string_view as_text(const Digest& d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

std::string hex(const unsigned char* p, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kHex[p[i] >> 4]);
    out.push_back(kHex[p[i] & 15]);
  }
  return out;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string header_value(std::string_view v) {
  while (!v.empty() && is_ascii_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_ascii_space(v.back())) v.remove_suffix(1);
  std::string out;
  bool in_space = false;
  for (char c : v) {
    if (is_ascii_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space) out.push_back(' ');
    in_space = false;
    out.push_back(c);
  }
  return out;
}

std::string canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string_view k = piece.substr(0, eq);
      std::string_view v = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      pairs.emplace_back(uri_encode(form_decode(k), true), uri_encode(form_decode(v), true));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += k;
    out.push_back('=');
    out += v;
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return hex(md, len);
}

std::string amz_date(uint64_t seconds) {
  int64_t days = static_cast<int64_t>(seconds / 86400);
  uint64_t rest = seconds % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = days + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", y, m, d, rest / 3600, rest / 60 % 60, rest % 60);
}

std::expected<std::string, std::string> canonical_address(std::string_view address) {
  size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::unexpected(fmt::format("{}: not a web address", address));
  std::string_view scheme = address.substr(0, sep);
  std::string_view after = address.substr(sep + 3);
  after = after.substr(0, after.find('#'));
  size_t auth_end = after.find_first_of("/?");
  std::string_view authority = after.substr(0, auth_end);
  std::string_view path, query;
  bool has_query = false;
  if (auth_end != std::string_view::npos) {
    std::string_view tail = after.substr(auth_end);
    size_t q = tail.find('?');
    path = tail.substr(0, q);
    if (q != std::string_view::npos) {
      has_query = true;
      query = tail.substr(q + 1);
    }
  }
  std::string canon;
  if (path.empty()) {
    canon = "/";
  } else {
    size_t start = 0;
    while (true) {
      size_t slash = path.find('/', start);
      std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      canon += uri_encode(decode_path_segment(seg), true);
      if (slash == std::string_view::npos) break;
      canon.push_back('/');
      start = slash + 1;
    }
  }
  std::string out = fmt::format("{}://{}{}", scheme, authority, canon);
  if (has_query) {
    out.push_back('?');
    out += query;
  }
  return out;
}

std::string sign_request(const SignableRequest& r, std::string_view region, std::string_view service,
                         std::string_view amz_date_text, const S3Credentials& credentials) {
  HeaderList headers;
  for (const auto& [name, value] : r.headers) headers.emplace_back(text::ascii_lower(name), header_value(value));
  std::sort(headers.begin(), headers.end());
  std::string signed_headers, canonical_headers;
  for (const auto& [name, value] : headers) {
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers += name;
    canonical_headers += fmt::format("{}:{}\n", name, value);
  }
  std::string canonical_request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", r.method, r.canonical_uri,
                                              canonical_query(r.query), canonical_headers, signed_headers,
                                              r.payload_hash);
  std::string_view date_stamp = amz_date_text.substr(0, 8);
  std::string scope = fmt::format("{}/{}/{}/aws4_request", date_stamp, region, service);
  std::string string_to_sign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date_text, scope, sha256_hex(canonical_request));
  std::string secret_key = "AWS4" + credentials.secret_access_key;
  Digest k = hmac(secret_key, date_stamp);
  std::fill(secret_key.begin(), secret_key.end(), '\0');
  k = hmac(as_text(k), region);
  k = hmac(as_text(k), service);
  k = hmac(as_text(k), "aws4_request");
  Digest signature = hmac(as_text(k), string_to_sign);
  return fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", credentials.access_key_id,
                     scope, signed_headers, hex(signature.data(), signature.size()));
}

std::expected<HeaderList, std::string> signed_get_headers(std::string_view address, std::string_view region,
                                                          const S3Credentials& credentials,
                                                          std::string_view amz_date_text) {
  return signed_headers(address, "GET", region, credentials, amz_date_text);
}

std::expected<HeaderList, std::string> signed_headers(std::string_view address, std::string_view method,
                                                      std::string_view region, const S3Credentials& credentials,
                                                      std::string_view amz_date_text) {
  size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::unexpected(fmt::format("{}: not a web address", address));
  std::string_view scheme = address.substr(0, sep);
  std::string_view after = address.substr(sep + 3);
  after = after.substr(0, after.find('#'));
  std::string_view authority, path;
  if (size_t slash = after.find('/'); slash != std::string_view::npos) {
    authority = after.substr(0, slash);
    path = after.substr(slash);
  } else if (size_t q = after.find('?'); q != std::string_view::npos) {
    authority = after.substr(0, q);
    path = after.substr(q);
  } else {
    authority = after;
    path = "/";
  }
  std::string_view query;
  if (size_t q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q + 1);
    path = path.substr(0, q);
  }
  if (path.empty()) path = "/";
  std::string origin = origin_text(scheme, authority);
  std::string host = origin.substr(origin.find("://") + 3);
  HeaderList headers{{"host", host}, {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"}, {"x-amz-date", std::string(amz_date_text)}};
  if (credentials.session_token) headers.emplace_back("x-amz-security-token", *credentials.session_token);
  SignableRequest req{std::string(method), std::string(path), std::string(query), headers, "UNSIGNED-PAYLOAD"};
  headers.emplace_back("authorization", sign_request(req, region, "s3", amz_date_text, credentials));
  return headers;
}

}  // namespace tolvane::data::s3
