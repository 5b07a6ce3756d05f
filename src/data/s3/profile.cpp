#include "data/s3/profile.hpp"

#include "data/text.hpp"

namespace tolvane::data::aws_profile {
namespace {

constexpr size_t kMaxLines = 10000;

// The first entry of that key decides, credentials file first; an empty value
// leaves the field absent even when the other file has one.
std::optional<std::string> lookup(const Entries& first, const Entries& second, std::string_view key) {
  for (const Entries* list : {&first, &second})
    for (const auto& [k, v] : *list)
      if (text::iequals_ascii(k, key)) {
        if (v.empty()) return std::nullopt;
        return v;
      }
  return std::nullopt;
}

}  // namespace

Entries section_entries(std::string_view ini, std::string_view section) {
  Entries out;
  bool in_section = false;
  size_t start = 0;
  for (size_t n = 0; n < kMaxLines && start < ini.size(); ++n) {
    size_t nl = ini.find('\n', start);
    std::string_view line = ini.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    start = nl == std::string_view::npos ? ini.size() : nl + 1;
    line = text::trim(line);
    if (line.empty()) continue;
    if (line.starts_with('[')) {
      while (line.starts_with('[')) line.remove_prefix(1);
      while (line.ends_with(']')) line.remove_suffix(1);
      in_section = text::trim(line) == section;
      continue;
    }
    if (!in_section || line.starts_with('#') || line.starts_with(';')) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(text::trim(line.substr(0, eq))), std::string(text::trim(line.substr(eq + 1))));
  }
  return out;
}

AwsProfile read(std::string_view credentials_text, std::string_view config_text, std::string_view profile) {
  Entries creds = section_entries(credentials_text, profile);
  std::string config_section = profile == "default" ? std::string("default") : "profile " + std::string(profile);
  Entries config = section_entries(config_text, config_section);
  AwsProfile p;
  auto id = lookup(creds, config, "aws_access_key_id");
  auto secret = lookup(creds, config, "aws_secret_access_key");
  if (id && secret) p.credentials = s3::S3Credentials{*id, *secret, lookup(creds, config, "aws_session_token")};
  p.region = lookup(creds, config, "region");
  p.endpoint_url = lookup(creds, config, "endpoint_url");
  return p;
}

}  // namespace tolvane::data::aws_profile
