// The typed readers of command parameters. Every command receives one JSON
// value; these turn the member under a key into an optional value so that each
// command picks its own defaults. Nothing when the value is not an object or
// lacks the key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::engine::cmd::params {

// A boolean, or a text: true exactly for "1", "on", "yes", "true" as written.
std::optional<bool> get_bool(const nlohmann::json& params, std::string_view key);
std::optional<std::string> get_str(const nlohmann::json& params, std::string_view key);
// A whole, non-negative number (JSON number or trimmed numeric text) up to 2^64.
std::optional<uint64_t> get_u64(const nlohmann::json& params, std::string_view key);
// A finite number from a JSON number or a trimmed numeric text.
std::optional<double> get_f64(const nlohmann::json& params, std::string_view key);

}  // namespace tolvane::engine::cmd::params
