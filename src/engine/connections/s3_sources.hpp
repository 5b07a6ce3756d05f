// Which saved storage connection reads each bucket a project's sources read.
// A source added through a saved connection keeps that connection's endpoint
// in its address (never a key); when a project is put in the session the
// fitting saved connection logs in and its sources are opened through it, or
// the sources wait for the user to choose one.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/connections/pending_s3_choice.hpp"
#include "engine/records/connection.hpp"

namespace tolvane::engine {
class Session;
}

namespace tolvane::engine::s3_connections {

struct S3SourceIdentity {
  std::string bucket;
  std::optional<std::string> endpoint;  // none: unknown; "" : Amazon S3
  friend bool operator==(const S3SourceIdentity&, const S3SourceIdentity&) = default;
};

std::optional<S3SourceIdentity> source_identity(std::string_view address);
bool same_connection(const S3SourceIdentity& identity, std::string_view address);
bool fits_s3_source(const Connection& connection, const std::optional<std::string>& endpoint, std::string_view bucket);

size_t block_sources(Session& s, const S3SourceIdentity& identity);
std::vector<std::string> bind_addresses(Session& s, const S3SourceIdentity& identity, std::string_view endpoint,
                                        std::string_view id);
std::expected<std::pair<size_t, size_t>, std::string> reopen_sources(Session& s, const S3SourceIdentity& identity,
                                                                     const Connection& connection);
// Rebuilds the session's pending choices (`Session::pending_s3_choices`); the
// caller empties them first when another project was put in place.
void resolve_project_sources(Session& s);
std::expected<nlohmann::json, std::string> choose_connection(Session& s, std::string_view source, std::string_view id);

}  // namespace tolvane::engine::s3_connections
