// AWS Signature Version 4 for the GET requests sent to storage buckets. The
// payload is never hashed ("UNSIGNED-PAYLOAD"); the caller supplies the time.
// The secret access key is used only as key material here.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::data::s3 {

struct S3Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SignableRequest {
  std::string method;
  std::string canonical_uri;
  std::string query;
  HeaderList headers;
  std::string payload_hash;
};

std::string amz_date(uint64_t seconds);
std::expected<std::string, std::string> canonical_address(std::string_view address);
std::string sign_request(const SignableRequest& request, std::string_view region, std::string_view service,
                         std::string_view amz_date_text, const S3Credentials& credentials);
std::expected<HeaderList, std::string> signed_get_headers(std::string_view address, std::string_view region,
                                                          const S3Credentials& credentials,
                                                          std::string_view amz_date_text);

// The same for another method (a HEAD is signed as a HEAD, or the service
// refuses it).
std::expected<HeaderList, std::string> signed_headers(std::string_view address, std::string_view method,
                                                      std::string_view region, const S3Credentials& credentials,
                                                      std::string_view amz_date_text);

// Lower-case hexadecimal SHA-256 of a text.
std::string sha256_hex(std::string_view data);

}  // namespace tolvane::data::s3
