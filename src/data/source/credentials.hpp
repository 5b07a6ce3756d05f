// The one vocabulary of secret-bearing parameter, header and field names, and
// the removal of secret query parameters from an address before it is shown,
// logged or saved. Names compare after ASCII lower-casing only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data::credentials {

bool is_secret_parameter(std::string_view name);

// `lower` must already be ASCII lower-cased.
bool is_secret_key_name(std::string_view lower);

// `key` and `keys` lower-cased; `keys` are all keys of the same query.
bool is_secret_query_key(std::string_view key, const std::vector<std::string>& keys);

// Drops secret and empty query items; leaves the address byte for byte
// unchanged when there is nothing to drop.
void redact_url_secrets(std::string& address);

std::string ascii_lower(std::string_view s);

}  // namespace tolvane::data::credentials
