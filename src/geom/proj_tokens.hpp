// Reading PROJ.4 parameter texts: tokens split at Unicode white space and
// decimal numbers (with optional sign, exponent and the words for infinity
// and NaN). Shared by the sinusoidal reader here and the coordinate-system
// code above, so both read a definition the same way.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace tolvane::geom::proj_tokens {

// Length in bytes of a Unicode white-space character at the start of s, or 0.
size_t white_space_at(std::string_view s);

std::vector<std::string_view> split(std::string_view text);

// The whole text must be a decimal number (or inf/infinity/nan, any case).
std::optional<double> parse_decimal(std::string_view s);

struct Param {
  std::string_view key;
  std::string_view value;
  bool has_value = false;
};

// Leading "+" characters dropped, then split at the first "=".
Param split_param(std::string_view token);

}  // namespace tolvane::geom::proj_tokens
