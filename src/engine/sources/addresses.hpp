// What the engine knows of data-source addresses apart from any one format:
// the form of an address that may be shown or saved (no passwords, user names
// of web addresses, secret query values or fragments), the wrapped
// "pmtiles:…@" and "cog:…@" forms, default names taken from addresses, and
// the test for texts that look like generated credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/model.hpp"

namespace tolvane::engine::sources {

std::string redact_address(std::string_view address);
// The S3 or web address without its user-info and secret query values, or
// nothing when it had none or is not such an address.
std::optional<std::string> address_without_credentials(std::string_view address);
// Head (through the first "@" after "pmtiles:" or "cog:") and inner address.
std::optional<std::pair<std::string_view, std::string_view>> split_wrapped_address(
    std::string_view address);
std::string name_from_address(std::string_view address);
bool looks_like_token(std::string_view text);

}  // namespace tolvane::engine::sources

namespace tolvane::engine::project {
// Nothing, or why the map cannot be written while sibling-product downloads
// are still pending in it.
std::optional<std::string> check_no_pending_downloads(const Map& map);
}  // namespace tolvane::engine::project
