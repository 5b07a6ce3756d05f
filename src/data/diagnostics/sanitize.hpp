// The one text sanitiser: makes any text safe to keep and show. Credentials
// (and usually what follows them), address user information, queries and
// fragments, and whole JSON/XML/HTML payloads are removed and marked with a
// fixed bracketed marker; markers already present pass through unchanged.
// Output is at most 8192 bytes; input over 16384 bytes is not scanned.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::data::diagnostics {

inline constexpr std::string_view kRedacted = "[REDACTED]";
inline constexpr std::string_view kStructuredOmitted = "[structured content omitted]";
inline constexpr std::string_view kOversizedOmitted = "[oversized diagnostic omitted]";
inline constexpr std::string_view kAddressOmitted = "[address omitted]";
inline constexpr std::string_view kOversizedAddressOmitted = "[oversized address omitted]";
inline constexpr std::string_view kQueryOmitted = "[query omitted]";
inline constexpr std::string_view kQueryAndRestOmitted = "[query and the rest omitted]";

std::string sanitize(std::string_view text);

// The lighter form for texts shown to the person who wrote the command: only
// what can hold a secret goes (credential values, address user information, a
// query with a secret parameter, secret path parameters); payloads, plain
// queries and placeholders stay as written.
std::string redact_secrets(std::string_view text);

// The form in which a request address is kept: no query or fragment, secret
// path parameters masked, sanitised, at most 2048 bytes.
std::string sanitize_address(std::string_view address);

// Masks the values of secret matrix parameters (";token=...") in a path.
std::string redact_path_parameters(std::string_view text);

}  // namespace tolvane::data::diagnostics
