// The data layer's two text primitives: the one white-space trim (Unicode
// White_Space) and the one decimal number grammar. Everything in the data
// layer that reads numbers or trims user text goes through these.
#pragma once

#include <optional>
#include <string_view>

namespace tolvane::data::text {

std::string_view trim(std::string_view s);

// The whole text must be a decimal number, "inf", "infinity" or "nan" (any
// case), with an optional sign; no spaces, separators or hex forms.
std::optional<double> parse_number(std::string_view s);

bool iequals_ascii(std::string_view a, std::string_view b);
// The text with ASCII letters in upper or lower case; other bytes unchanged.
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);
// The value of a hex digit in either case; -1 for any other byte.
int hex_digit(char c);

}  // namespace tolvane::data::text
