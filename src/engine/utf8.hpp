// Character-level helpers over UTF-8 text for the limits the engine applies
// "in characters" (Unicode scalar values): counting, cutting at a character
// boundary, and decoding one code point. Invalid bytes count as one character
// each, so cuts never fail and never split a valid sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::engine::utf8 {

// Byte length of the character starting at s[i] (1 for an invalid byte).
size_t char_len(std::string_view s, size_t i);
// The code point starting at s[i]; an invalid byte gives U+FFFD.
char32_t decode(std::string_view s, size_t i);
size_t count(std::string_view s);
// The first n characters of s.
std::string_view prefix(std::string_view s, size_t n);
// Byte offset of the character before offset i (i > 0).
size_t prev(std::string_view s, size_t i);

}  // namespace tolvane::engine::utf8
