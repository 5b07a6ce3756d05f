// Saved storage addresses: "tolvane-s3:{key}:{length}:{name}:{target}". A
// project keeps which storage connection serves a source by its login key and
// endpoint name, never by a credential. The reader and writer here never look
// a connection up.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data::s3_address {

inline constexpr std::string_view kMarker = "tolvane-s3:";
// The key of a source bound to no login whose endpoint is unknown.
inline constexpr std::string_view kZeroKey = "0000000000000000";

struct SavedS3Address {
  std::string_view key;
  std::string_view name;
  std::string_view target;
};

std::optional<std::expected<SavedS3Address, std::string>> parse_saved(std::string_view text);
std::expected<std::string, std::string> format_saved(std::string_view key, std::string_view name,
                                                     std::string_view target);
bool is_valid_key(std::string_view key);
bool is_target_scheme(std::string_view text);
std::string_view target_of(std::string_view text);
std::string_view target_after_prefix(std::string_view text);

}  // namespace tolvane::data::s3_address
