// Band-math expressions such as (b1-b2)/(b1+b2): a small recursive-descent
// parser into a tree and the evaluation of the tree for one cell.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::analysis::rasterops {

struct BandExpr {
  enum class Kind : uint8_t { Number, Band, Negate, Infix };
  Kind kind = Kind::Number;
  double number = 0;    // Number
  uint64_t band = 0;    // Band: 0-based
  char op = '+';        // Infix: + - * /
  std::unique_ptr<BandExpr> left, right;  // Negate: left only
};

using ExprResult = std::expected<std::unique_ptr<BandExpr>, std::string>;

// The grammar over a text with no white space left, from `pos`, which is
// left after what was read. sum := product {(+|-) product};
// product := factor {(*|/) factor}; factor := (sum) | -factor | bN | number.
ExprResult parse_sum(std::u32string_view text, size_t& pos, uint64_t band_count, uint32_t depth);
ExprResult parse_product(std::u32string_view text, size_t& pos, uint64_t band_count, uint32_t depth);
ExprResult parse_factor(std::u32string_view text, size_t& pos, uint64_t band_count, uint32_t depth);

// A whole expression as a user writes it: every white-space character
// dropped, at most 2,000 characters, nothing left over after the sum.
ExprResult parse_band_expression(std::string_view text, uint64_t band_count);

// The cell's value; a missing band and a division by zero give NaN.
double eval_expression(const BandExpr& e, std::span<const double> values);

}  // namespace tolvane::analysis::rasterops
