// A storage service's error answer to the one-byte probe of an "s3://"
// address: the body as the fetch layer reads it into an excerpt, and the
// region the probe takes out of it to ask again. The first byte picks the
// status, the content type and the second answer; then the address, a NUL
// and the body. No request leaves the process.
#include <string>
#include <vector>

#include "data/s3/address.hpp"
#include "engine/cmd/web/s3_probe.hpp"
#include "fuzz_support.hpp"
#include "tiles/remote/fetch_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane;
  using tiles::remote::FetchError;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  auto [address, rest] = fuzz::split_at_nul(fuzz::text(data + 1, size - 1));
  std::string_view body = rest.value_or("");
  static constexpr uint16_t kStatus[] = {301, 400, 403, 404};
  const uint16_t status = kStatus[mode & 3];
  tiles::remote::Headers headers;
  if (mode & 4) headers.emplace_back("Content-Type", "application/xml");
  if (mode & 8) headers.emplace_back("content-type", "text/html; charset=utf-8");
  if (mode & 16) headers.emplace_back("x-amz-bucket-region", "eu-central-1");
  const bool second_ok = mode & 32;

  unsigned calls = 0;
  auto probe = [&](std::string_view) -> std::expected<void, FetchError> {
    if (++calls > 4) __builtin_trap();  // two tries per address, two addresses at most
    if (calls <= 2)
      return std::unexpected(tiles::remote::http_error_details(
          std::vector<uint8_t>(body.begin(), body.end()), status, headers, body));
    if (second_ok) return {};
    return std::unexpected(tiles::remote::http_error_details({}, 403, {}, "<Error><Code>AccessDenied</Code></Error>"));
  };
  auto access = engine::cmd::web::probe_bucket(address, probe);
  if (access.kind == engine::cmd::web::BucketAccess::Kind::ReadableInRegion && !data::s3::check_region_name(access.text))
    __builtin_trap();
  (void)data::s3::region_from_error(body);
  return 0;
}
