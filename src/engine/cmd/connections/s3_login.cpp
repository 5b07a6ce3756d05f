#include "engine/cmd/connections/s3_login.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "data/s3/profile.hpp"
#include "data/s3/registry.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::connections {
namespace {

std::optional<std::string> env_non_empty(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !data::utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}

std::string option(const Connection& c, const char* key) {
  auto it = c.options.find(key);
  return it == c.options.end() ? std::string() : std::string(data::text::trim(it->second));
}

// A profile file is read only when it is a regular file under 1 MiB of UTF-8.
std::string read_small_text(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) return {};
  auto size = std::filesystem::file_size(*path, ec);
  if (ec || size >= 1048576) return {};
  std::ifstream in(*path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return data::utf8::is_valid(text) ? text : std::string();
}

std::optional<std::filesystem::path> profile_file_path(const char* override_variable, const char* name) {
  if (auto o = env_non_empty(override_variable)) return std::filesystem::path(*o);
  auto home = env_non_empty("HOME");
  if (!home) home = env_non_empty("USERPROFILE");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / ".aws" / name;
}

std::string without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

std::string endpoint_guard(std::string_view endpoint) {
  return fmt::format(
      "credentials from an AWS profile or the environment are used only with AWS or the profile's own endpoint_url, "
      "not {}; give accessKeyId and secretAccessKey for it",
      endpoint);
}

std::expected<data::s3::S3Connection, std::string> connection_to_register(Session& s, const Connection& c) {
  data::s3::S3Connection out;
  out.name = c.name;
  out.region = option(c, "region");
  std::string buckets = option(c, "buckets");
  for (size_t start = 0; start <= buckets.size();) {
    size_t comma = buckets.find(',', start);
    out.buckets.emplace_back(buckets.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::string endpoint(data::text::trim(c.address));
  if (!endpoint.empty()) out.endpoint = endpoint;
  std::string source = option(c, "credentials");
  if (source == "environment") {
    auto id = env_non_empty("AWS_ACCESS_KEY_ID");
    auto secret = env_non_empty("AWS_SECRET_ACCESS_KEY");
    if (!id || !secret) return std::unexpected(std::string("AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY aren't set"));
    if (!endpoint.empty()) return std::unexpected(endpoint_guard(endpoint));
    out.credentials = data::s3::S3Credentials{*id, *secret, env_non_empty("AWS_SESSION_TOKEN")};
    if (out.region.empty()) {
      auto region = env_non_empty("AWS_REGION");
      if (!region) region = env_non_empty("AWS_DEFAULT_REGION");
      out.region = region.value_or(std::string());
    }
  } else if (source == "profile") {
    std::string name = option(c, "profile");
    if (name.empty()) return std::unexpected(std::string("the connection names no AWS profile"));
    auto profile = data::aws_profile::read(read_small_text(profile_file_path("AWS_SHARED_CREDENTIALS_FILE", "credentials")),
                                           read_small_text(profile_file_path("AWS_CONFIG_FILE", "config")), name);
    if (!profile.credentials)
      return std::unexpected(fmt::format(
          "the AWS profile '{}' has no access key (in ~/.aws/credentials or ~/.aws/config)", name));
    if (!endpoint.empty() && (!profile.endpoint_url || without_trailing_slashes(endpoint) !=
                                                           without_trailing_slashes(*profile.endpoint_url)))
      return std::unexpected(endpoint_guard(endpoint));
    if (endpoint.empty() && profile.endpoint_url) out.endpoint = profile.endpoint_url;
    if (out.region.empty()) out.region = profile.region.value_or(std::string());
    out.credentials = std::move(profile.credentials);
  } else if (source == "keys") {
    ConnectionStore& store = s.connections;
    auto read = ConnectionStore::load_s3_keys(store.saved_secrets_enabled ? store.secret_store().get() : nullptr, c);
    switch (read.outcome) {
      case SavedRead::None:
        store.set_saved_keys(c.id, false);
        return std::unexpected(std::string("No saved S3 keys. Enter accessKeyId and secretAccessKey."));
      case SavedRead::Unavailable:
        return std::unexpected(std::string("Saved S3 keys are unavailable. Enter the keys for this session."));
      case SavedRead::Unusable:
        return std::unexpected(std::string("Saved S3 keys could not be used. Enter the keys again."));
      case SavedRead::Found:
        store.set_saved_keys(c.id, true);
        out.credentials = data::s3::S3Credentials{read.keys->access_key_id,
                                                  std::string(read.keys->secret_access_key.expose()), std::nullopt};
        break;
    }
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> s3_login_key(Session& s, const Connection& connection) {
  // The login this session made for the connection counts while the registry
  // still holds it under the connection's name and id.
  auto bound = data::s3::lookup_login_field(connection.name);
  if (bound && data::s3::token_matches(std::string_view(*bound), connection.id, connection.name)) return *bound;
  auto registered = connection_to_register(s, connection);
  if (!registered) return std::unexpected(registered.error());
  auto token = data::s3::new_token();
  if (!token) return std::unexpected(token.error());
  auto ok = data::s3::register_saved_connection(*registered, *token, connection.id);
  if (registered->credentials)
    std::fill(registered->credentials->secret_access_key.begin(), registered->credentials->secret_access_key.end(), '\0');
  if (!ok) return std::unexpected(ok.error());
  if (!data::s3::token_matches(std::string_view(*token), connection.id, connection.name))
    return std::unexpected(std::string("the connection didn't log in"));
  return *token;
}

}  // namespace tolvane::engine::cmd::connections
