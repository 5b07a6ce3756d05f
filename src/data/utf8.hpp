// Small UTF-8 helpers shared by the data layer: stepping over characters
// (invalid bytes count as one U+FFFD character each), Unicode properties of a
// scalar value, and the one cut-to-a-byte-limit rule with a trailing "…".
// Every library steps through UTF-8 with these, so all agree on what one
// character is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

namespace tolvane::data::utf8 {

struct Decoded {
  char32_t cp = 0;   // U+FFFD for an invalid sequence
  size_t len = 0;    // bytes consumed (1 for an invalid byte)
};

// Decodes the character starting at byte `i` of `s` (i < s.size()).
Decoded decode(std::string_view s, size_t i);

// Largest character boundary at or below `limit` (limit <= s.size()).
size_t floor_boundary(std::string_view s, size_t limit);

// A text of at most `limit` bytes is kept; a longer one is cut at the largest
// boundary at or below limit - 3 and "…" is appended (limit >= 3).
std::string cut_with_ellipsis(std::string_view s, size_t limit);

void append(std::string& out, char32_t cp);

// Unicode properties (backed by ICU).
bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);
bool is_uppercase(char32_t cp);

// Full Unicode case mapping of whole texts (final sigma, ß -> SS ...).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// Number of scalar values (invalid bytes count one each).
size_t char_count(std::string_view s);

// Byte length of the character starting at s[i] (1 for an invalid byte).
inline size_t seq_len(std::string_view s, size_t i) { return decode(s, i).len; }
// The first n characters of s.
std::string_view first_chars(std::string_view s, size_t n);
// Byte offset of the character that ends at offset i (0 < i <= s.size()).
size_t prev_boundary(std::string_view s, size_t i);

// True when every byte belongs to a well-formed character (a real U+FFFD
// counts as one).
bool is_valid(std::string_view s);

// Whole texts as scalar values and back.
std::u32string decode_all(std::string_view s);
std::string encode(std::u32string_view s);
// One or two UTF-16 code units (a surrogate pair above U+FFFF).
std::vector<uint16_t> utf16_units(char32_t c);

}  // namespace tolvane::data::utf8
