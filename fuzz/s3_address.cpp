// Storage addresses as a user or a project file gives them: "s3://" texts,
// endpoints, saved "tolvane-s3:" addresses and the https addresses they
// resolve to, the canonical form that is signed, and the fetch request
// prepared for them. Input: an address, then (after a NUL) a region or
// endpoint text. The connection registry holds one saved connection set up
// once; nothing is added to it per input and nothing is fetched.
#include <cstdlib>

#include "data/s3/address.hpp"
#include "data/s3/registry.hpp"
#include "data/s3/resolve.hpp"
#include "data/s3/saved_address.hpp"
#include "data/s3/sign.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace tolvane::data;

constexpr std::string_view kToken = "00000000000000a1";

bool set_up() {
  s3::set_clock_for_tests([]() -> uint64_t { return 1700000000; });
  s3::S3Connection keys{"alpen", "eu-central-1", {"hoehen", "my-data"}, std::nullopt,
                        s3::S3Credentials{"AKIAEXAMPLE", "geheim/Schl\xC3\xBCssel", std::nullopt}};
  s3::S3Connection minio{"minio", "us-east-1", {"karten"}, std::string("http://127.0.0.1:9000"),
                         s3::S3Credentials{"minio", "minio-secret", std::string("session")}};
  if (!s3::register_saved_connection(keys, kToken, "c1")) std::abort();
  if (!s3::register_saved_connection(minio, "00000000000000b2", "c2")) std::abort();
  if (!s3::add_connection(s3::S3Connection{"open", "", {"open-data"}, std::nullopt,
                                           s3::S3Credentials{"AKIAOPEN", "open-secret", std::nullopt}}))
    std::abort();
  return true;
}

// A request signed with a connection's keys goes only to that connection:
// the local endpoint for its keys, an Amazon S3 host over https for the
// Amazon keys.
void check_signed_target(const s3::S3FetchRequest& request) {
  if (!request.signed_request) return;
  std::string credential;
  for (const auto& [name, value] : request.headers)
    if (size_t at = value.find("Credential="); at != std::string::npos) credential = value.substr(at + 11);
  if (credential.empty()) __builtin_trap();
  std::string lower;
  for (char c : request.address) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  size_t sep = lower.find("://");
  if (sep == std::string::npos) __builtin_trap();
  std::string scheme = lower.substr(0, sep);
  std::string authority = lower.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (credential.starts_with("minio/")) {
    if (scheme != "http" || authority != "127.0.0.1:9000") __builtin_trap();
    return;
  }
  std::string host = authority.substr(0, authority.find(':'));
  std::string suffix = "." + std::string(s3::aws_domain());
  if (scheme != "https" || authority.find('@') != std::string::npos ||
      !(host.ends_with(suffix) && host.size() > suffix.size()))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  auto [address, second] = fuzz::split_at_nul(fuzz::text(data, size));
  std::string_view extra = second.value_or("");

  (void)s3::is_s3_address(address);
  if (auto bk = s3::parse_address(address)) {
    if (!s3::is_bucket_name(bk->bucket)) __builtin_trap();
    s3::AddressTarget t;
    if (!extra.empty()) {
      if (auto e = s3::parse_endpoint(extra)) t.endpoint = *e;
      else t.region = std::string(extra);
    }
    std::string https = s3::object_address(bk->bucket, bk->key, t);
    (void)s3::canonical_address(https);
    (void)s3::service_address(t);
    (void)s3::bucket_of_address(t.endpoint, https);
  }
  (void)s3::parse_endpoint(address);
  (void)s3::resolve_address(address);
  if (second) (void)s3::resolve_address(address, extra);
  (void)s3::canonical_address(address);
  (void)s3::region_from_host(address, "us-east-1");
  (void)s3::check_region_name(address);
  (void)s3::uri_encode(address, true);
  (void)s3::form_decode(address);
  (void)s3::decode_path_segment(address);
  (void)s3::bucket_of_address(std::nullopt, address);
  if (second) (void)s3::bucket_of_address(std::string(extra), address);

  if (auto saved = s3_address::parse_saved(address); saved && *saved) {
    const auto& a = **saved;
    auto again = s3_address::format_saved(a.key, a.name, a.target);
    if (!again) __builtin_trap();
    auto back = s3_address::parse_saved(*again);
    if (!back || !*back || (*back)->key != a.key || (*back)->name != a.name || (*back)->target != a.target)
      __builtin_trap();
  }
  (void)s3_address::target_of(address);
  (void)s3_address::target_after_prefix(address);
  (void)s3::saved_address_target(address);
  (void)s3::resolve_saved_address(address);
  for (std::string_view method : {"GET", "HEAD"})
    if (auto request = s3::prepare_fetch(address, method)) check_signed_target(*request);
  (void)s3::fetch_address(address);
  return 0;
}
