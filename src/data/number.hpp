// Numbers written as text taken apart into sign, significant digits and
// exponent, so that texts sort by value without losing their spelling:
// 9 < 10 < 10.5 < 100, and 1.5 and 15e-1 are different keys, 1.5 first.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::data::number {

enum class DecimalKind : uint8_t { Finite, Infinite, NaN, NotANumber };

struct DecimalParts {
  DecimalKind kind = DecimalKind::NotANumber;
  bool negative = false;
  std::string_view digits;  // from the first to the last significant digit, '.' kept
  int64_t exponent = 0;     // value = 0.D x 10^exponent
};

// The parts view into `text`; keep the text alive while using them.
DecimalParts decimal_parts(std::string_view text);

// A total order: numbers before non-numbers, numbers by value, ties by bytes.
std::strong_ordering compare_decimals(std::string_view a, const DecimalParts& pa,
                                      std::string_view b, const DecimalParts& pb);

}  // namespace tolvane::data::number
