// A named profile of the AWS shared credentials and config files (INI texts
// the caller has read): credentials, region and endpoint. Never fails; what is
// missing stays absent and is checked when the connection is registered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/s3/sign.hpp"

namespace tolvane::data::aws_profile {

struct AwsProfile {
  std::optional<s3::S3Credentials> credentials;
  std::optional<std::string> region;
  std::optional<std::string> endpoint_url;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries section_entries(std::string_view ini, std::string_view section);
AwsProfile read(std::string_view credentials_text, std::string_view config_text, std::string_view profile);

}  // namespace tolvane::data::aws_profile
