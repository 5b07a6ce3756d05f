// The Earthdata Login token: kept for the whole process, remembered in the
// system credential store only when the user asks, sent as a bearer token to
// NASA's Earthdata data hosts and to no other host, forgotten once expired.
// It is never written into a project, a notice, an error text or a log.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/secrets/secret_store.hpp"

namespace tolvane::tiles::earthdata {

// The "exp" claim of a JSON Web Token's payload, seconds since 1970.
std::optional<int64_t> token_expiry(std::string_view token);

// The held token's expiry; none without a token or a readable expiry.
std::optional<int64_t> token_expiry();

void set_secret_store(std::shared_ptr<data::secrets::SecretStore> store);
std::expected<std::optional<std::string>, std::string> normalize_token(std::string_view text);
// Gives a warning for the user, or none.
std::expected<std::optional<std::string>, std::string> set_token(std::string_view text, bool remember);
std::optional<std::string> forget_token();

enum class ReadBack : uint8_t { Nothing, Loaded, ExpiredForgotten };
ReadBack load_remembered_token();
bool forget_expired_token();

bool has_token();
bool is_remembered();
bool expired_token_forgotten();

bool is_earthdata_address(std::string_view address);
bool is_login_address(std::string_view address);
// "Bearer {token}" for an Earthdata data address, else none.
std::optional<std::string> authorization_for(std::string_view address);
std::string refusal_message(std::string_view address);

}  // namespace tolvane::tiles::earthdata
