// Numbers of the encoded polyline format: five bits a character from '?'
// up, a flag for more, zig-zag signs; at most 13 characters a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data::polyline {

// The remaining bytes of the polyline text.
struct PolylineReader {
  std::string_view rest;
};

// The next number, none at the end of the text, or an error text.
std::expected<std::optional<int64_t>, std::string> read_number(PolylineReader& r);

// "a bad number '{text}'", the text cut from start to end (empty unless on
// character boundaries inside the text).
std::string bad_number_error(std::string_view text, size_t start, size_t end);

}  // namespace tolvane::data::polyline
