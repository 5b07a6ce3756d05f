// Gathering the elements of one array member from several JSON values.
#pragma once

#include <span>

#include <nlohmann/json.hpp>

namespace tolvane::data::json {

// The elements of the array under `key` of each object value, in order;
// other values, absent keys and members that are not arrays give nothing.
nlohmann::json collect_member_arrays(std::span<const nlohmann::json> values, std::string_view key);

}  // namespace tolvane::data::json
