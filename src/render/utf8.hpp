// UTF-8 decoding for the text and document code: invalid bytes become U+FFFD,
// so every text yields a sequence of Unicode scalar values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::render::utf8 {

std::u32string decode(std::string_view s);
void append(std::string& out, char32_t c);
std::string encode(std::u32string_view s);
// One or two UTF-16 code units (a surrogate pair above U+FFFF).
std::vector<std::uint16_t> utf16_units(char32_t c);

}  // namespace tolvane::render::utf8
