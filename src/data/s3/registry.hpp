// The process-wide table of storage connections: connections added for the
// session, and saved connections registered under a login token when the user
// logs in to them, with the buckets granted through each token and the
// explicit bucket choices. Queries return copies so that signing and network
// calls run outside the locks. Nothing of it is written to disk.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/s3/sign.hpp"

namespace tolvane::data::s3 {

struct S3Connection {
  std::string name;
  std::string region;
  std::vector<std::string> buckets;
  std::optional<std::string> endpoint;
  std::optional<S3Credentials> credentials;

  std::expected<S3Connection, std::string> normalize() const;
  bool grants_bucket(std::string_view bucket) const;
};

struct TokenConnection {
  S3Connection connection;
  bool granted = false;  // the bucket was granted through the token
};

inline constexpr size_t kMaxConnections = 32;

std::expected<void, std::string> check_credentials(const S3Credentials& credentials);

std::expected<void, std::string> add_connection(const S3Connection& connection);
std::expected<void, std::string> register_saved_connection(const S3Connection& connection, std::string_view token,
                                                           std::string_view connection_id);
std::expected<std::string, std::string> new_token();
bool remove_connection(std::string_view name);
std::expected<void, std::string> grant_bucket(std::string_view token, std::string_view bucket);
void choose_connection_for_bucket(std::string_view connection_name, std::string_view bucket);

std::optional<S3Connection> find_saved_connection(std::string_view name);
std::vector<S3Connection> saved_connections();
std::optional<std::string> lookup_login_field(std::string_view connection_name);
std::optional<S3Connection> connection_for_bucket(std::string_view bucket);
std::expected<TokenConnection, std::string> connection_for_token(std::string_view token,
                                                                 std::optional<std::string_view> bucket);
bool token_matches(std::optional<std::string_view> token, std::string_view connection_id,
                   std::string_view connection_name);
std::expected<std::string, std::string> resolve_source_connection(std::string_view token, std::string_view address);
nlohmann::json connection_json(const S3Connection& connection);

// Connections with credentials that no token designates, in registry order;
// for the fetch resolution of plain web addresses.
std::vector<S3Connection> untokened_signing_connections();

// Empties the registry (tests only).
void reset_registry_for_tests();

}  // namespace tolvane::data::s3
