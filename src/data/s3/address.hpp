// Storage bucket addresses: "s3://bucket/key" texts, bucket and key rules, the
// endpoint of an S3-compatible service, the https address of an object, and
// the bucket and region read back out of an address or an error answer.
// Plain functions: no state, no network.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data::s3 {

// The public domain of the Amazon S3 service hosts; every Amazon host is
// built from it (s3.{region}.{aws_domain}).
std::string_view aws_domain();

inline constexpr std::string_view kDefaultRegion = "us-east-1";

struct BucketKey {
  std::string bucket;
  std::string key;
};

// What an object address is built against: the global service (both empty),
// a regional service (a region) or an S3-compatible endpoint (which wins).
struct AddressTarget {
  std::optional<std::string> region;
  std::optional<std::string> endpoint;
};

bool is_bucket_name(std::string_view bucket);
bool is_key(std::string_view key);
bool is_s3_address(std::string_view text);
std::expected<BucketKey, std::string> parse_address(std::string_view text);

std::string uri_encode(std::string_view text, bool encode_slash);
std::string form_decode(std::string_view text);
std::string decode_path_segment(std::string_view text);
std::string origin_text(std::string_view scheme, std::string_view authority);

std::expected<std::string, std::string> parse_endpoint(std::string_view text);
std::string object_address(std::string_view bucket, std::string_view key, const AddressTarget& target);
std::string service_address(const AddressTarget& target);
std::expected<std::string, std::string> resolve_address(std::string_view address,
                                                        std::optional<std::string_view> region = std::nullopt);

std::optional<std::string> bucket_from_host(std::string_view host, std::string_view rest);
std::string region_from_host(std::string_view address, std::string_view default_region);
bool is_aws_s3_host(std::string_view scheme, std::string_view origin, std::string_view host);
std::optional<std::string> bucket_of_address(const std::optional<std::string>& endpoint, std::string_view address);
std::optional<std::string> check_region_name(std::string_view text);
std::optional<std::string> region_from_error(std::string_view text);

}  // namespace tolvane::data::s3
