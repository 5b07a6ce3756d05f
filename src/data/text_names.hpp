// Name lookup ignoring ASCII case, and percent-decoding of text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::data::text {

// Found flag and position; not found gives the list's length.
std::pair<bool, size_t> find_name_ignoring_case(const std::vector<std::string>& list, std::string_view name);

// "%" and two hex digits become their byte unless that would cut a UTF-8
// character; the result's invalid sequences become U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace tolvane::data::text
