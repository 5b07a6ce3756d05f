// The text routines of the expression evaluator: LIKE matching with a fixed
// step budget, the loose equality of =, <>, IN and nullif, and the 64 KiB cut
// every text-making operation applies, so that no text an expression makes
// exceeds 65536 bytes and no LIKE test runs unbounded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data/value.hpp"

namespace tolvane::data::query {

inline constexpr size_t kTextLimit = 65536;
inline constexpr uint64_t kLikeBudget = uint64_t{1} << 24;

enum class LikeResult : uint8_t { NoMatch, Match, BudgetExhausted };

// % any run, _ one character; case-insensitive by full Unicode lower-casing.
LikeResult like_match(std::string_view text, std::string_view pattern);

// Both non-null. Numbers compare as floats unless both are texts; otherwise
// display texts compare ignoring ASCII case.
bool values_equal(const Value& a, const Value& b);

// Byte length of the text after the cut (a character boundary <= 65536).
size_t cap_text_length(std::string_view text);
std::string cap_text(std::string text);

std::string replace_capped(std::string_view text, std::string_view find, std::string_view with);

}  // namespace tolvane::data::query
