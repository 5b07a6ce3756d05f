// AWS shared credentials and config files: the credentials text, the config
// text and the profile name, separated by NUL bytes (a missing part is
// empty). Every section and the merged profile are read.
#include "data/s3/profile.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane::data::aws_profile;
  auto [credentials, rest] = fuzz::split_at_nul(fuzz::text(data, size));
  std::string_view config, profile = "default";
  if (rest) {
    auto [c, p] = fuzz::split_at_nul(*rest);
    config = c;
    if (p) profile = *p;
  }
  AwsProfile got = read(credentials, config, profile);
  // What the reader hands on is what the files hold: never an empty value.
  if (got.credentials && (got.credentials->access_key_id.empty() || got.credentials->secret_access_key.empty()))
    __builtin_trap();
  if ((got.region && got.region->empty()) || (got.endpoint_url && got.endpoint_url->empty())) __builtin_trap();
  (void)section_entries(config, profile);
  return 0;
}
