// Which storage connection serves an address, the https address to fetch, and
// the signed headers when that connection holds keys. Saved addresses
// ("tolvane-s3:"), anonymous ones ("tolvane-anonymous:"), "s3://" addresses
// and plain addresses on Amazon S3 or a registered endpoint are recognised;
// anything else passes unchanged and unsigned.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "data/s3/registry.hpp"
#include "data/s3/sign.hpp"

namespace tolvane::data::s3 {

inline constexpr std::string_view kAnonymousPrefix = "tolvane-anonymous:";

struct S3FetchRequest {
  std::string address;
  HeaderList headers;
  bool signed_request = false;
};

struct ResolvedSaved {
  std::string address;
  S3Connection connection;
};

std::expected<ResolvedSaved, std::string> resolve_saved_address(std::string_view address);
// `method` is the request's ("GET" for every fetch, "HEAD" for the size probe).
std::expected<S3FetchRequest, std::string> prepare_fetch(std::string_view address, std::string_view method = "GET");
std::expected<std::string, std::string> fetch_address(std::string_view address);
std::optional<std::expected<std::string, std::string>> saved_address_target(std::string_view address);

// The clock the signer reads, in whole seconds since 1970 (tests replace it).
void set_clock_for_tests(uint64_t (*clock)());

}  // namespace tolvane::data::s3
