// Reading helpers for the symbology's JSON records: a parse that refuses a key
// given twice in one object (the records treat that as an error, while a plain
// parse keeps the last), and short error texts naming what was expected.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::map::json_strict {

std::expected<nlohmann::json, std::string> parse(std::string_view text);

// "integer `5`", "a string", ... : how a value is named in "invalid type" errors.
std::string describe(const nlohmann::json& j);
std::string invalid_type(const nlohmann::json& j, std::string_view expected);

}  // namespace tolvane::map::json_strict
