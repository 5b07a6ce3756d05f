// Character-level helpers for texts that are cut or measured in Unicode scalar
// values rather than bytes (names, labels). Invalid UTF-8 bytes count as one
// character each, so a cut never runs past the end or splits a sequence.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvane::map::utf8 {

// Byte length of the sequence starting at s[i] (1 for an invalid byte).
size_t seq_len(std::string_view s, size_t i);
size_t char_count(std::string_view s);
// The first n characters of s.
std::string_view first_chars(std::string_view s, size_t n);

}  // namespace tolvane::map::utf8
