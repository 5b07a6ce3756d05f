#include "analysis/raster/band_expr.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "data/utf8.hpp"

namespace tolvane::analysis::rasterops {

namespace {

constexpr uint32_t kMaxDepth = 50;
constexpr size_t kMaxLength = 2000;

char32_t at(std::u32string_view text, size_t pos) { return pos < text.size() ? text[pos] : U' '; }

std::string unexpected_char(char32_t c) {
  std::string s;
  data::utf8::append(s, c);
  return fmt::format("unexpected '{}' in the expression", s);
}

std::unique_ptr<BandExpr> infix(char op, std::unique_ptr<BandExpr> l, std::unique_ptr<BandExpr> r) {
  auto e = std::make_unique<BandExpr>();
  e->kind = BandExpr::Kind::Infix;
  e->op = op;
  e->left = std::move(l);
  e->right = std::move(r);
  return e;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

ExprResult parse_sum(std::u32string_view text, size_t& pos, uint64_t band_count, uint32_t depth) {
  auto left = parse_product(text, pos, band_count, depth);
  if (!left) return left;
  while (pos < text.size() && (text[pos] == U'+' || text[pos] == U'-')) {
    char op = char(text[pos++]);
    auto right = parse_product(text, pos, band_count, depth);
    if (!right) return right;
    *left = infix(op, std::move(*left), std::move(*right));
  }
  return left;
}

ExprResult parse_product(std::u32string_view text, size_t& pos, uint64_t band_count, uint32_t depth) {
  auto left = parse_factor(text, pos, band_count, depth);
  if (!left) return left;
  while (pos < text.size() && (text[pos] == U'*' || text[pos] == U'/')) {
    char op = char(text[pos++]);
    auto right = parse_factor(text, pos, band_count, depth);
    if (!right) return right;
    *left = infix(op, std::move(*left), std::move(*right));
  }
  return left;
}

ExprResult parse_factor(std::u32string_view text, size_t& pos, uint64_t band_count, uint32_t depth) {
  if (depth > kMaxDepth) return std::unexpected(std::string("the expression nests too deeply"));
  const char32_t c = at(text, pos);
  if (c == U'(') {
    ++pos;
    auto inner = parse_sum(text, pos, band_count, depth + 1);
    if (!inner) return inner;
    if (at(text, pos) != U')' || pos >= text.size()) return std::unexpected(std::string("a parenthesis isn't closed"));
    ++pos;
    return inner;
  }
  if (c == U'-') {
    ++pos;
    auto inner = parse_factor(text, pos, band_count, depth + 1);
    if (!inner) return inner;
    auto e = std::make_unique<BandExpr>();
    e->kind = BandExpr::Kind::Negate;
    e->left = std::move(*inner);
    return e;
  }
  if (c == U'b' || c == U'B') {
    ++pos;
    const size_t start = pos;
    uint64_t n = 0;
    bool overflow = false;
    while (pos < text.size() && is_digit(text[pos])) {
      if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, uint64_t(text[pos] - U'0'), &n))
        overflow = true;
      ++pos;
    }
    if (pos == start || overflow) return std::unexpected(std::string("bands are written b1, b2…"));
    if (n == 0 || n > band_count) return std::unexpected(fmt::format("the raster has no band {}", n));
    auto e = std::make_unique<BandExpr>();
    e->kind = BandExpr::Kind::Band;
    e->band = n - 1;
    return e;
  }
  if (c == U'.' || is_digit(c)) {
    std::string run;
    while (pos < text.size() && (text[pos] == U'.' || is_digit(text[pos]))) run += char(text[pos++]);
    double x = 0;
    auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), x, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range && end == run.data() + run.size()) {
      // Too large for a float is infinity, too small is zero, as in arithmetic.
      auto whole = std::string_view(run).substr(0, run.find('.'));
      auto first = whole.find_first_not_of('0');
      x = first != std::string_view::npos && whole.size() - first > 300 ? std::numeric_limits<double>::infinity() : 0;
    } else if (ec != std::errc() || end != run.data() + run.size()) {
      return std::unexpected(fmt::format("'{}' isn't a number", run));
    }
    auto e = std::make_unique<BandExpr>();
    e->kind = BandExpr::Kind::Number;
    e->number = x;
    return e;
  }
  return std::unexpected(unexpected_char(c));
}

ExprResult parse_band_expression(std::string_view text, uint64_t band_count) {
  std::u32string chars;
  for (char32_t c : data::utf8::decode_all(text))
    if (!data::utf8::is_white_space(c)) chars.push_back(c);
  if (chars.size() > kMaxLength) return std::unexpected(std::string("the expression is too long"));
  size_t pos = 0;
  auto tree = parse_sum(chars, pos, band_count, 0);
  if (!tree) return tree;
  if (pos < chars.size()) return std::unexpected(unexpected_char(chars[pos]));
  return tree;
}

double eval_expression(const BandExpr& e, std::span<const double> values) {
  switch (e.kind) {
    case BandExpr::Kind::Number:
      return e.number;
    case BandExpr::Kind::Band:
      return e.band < values.size() ? values[e.band] : std::numeric_limits<double>::quiet_NaN();
    case BandExpr::Kind::Negate:
      return -eval_expression(*e.left, values);
    case BandExpr::Kind::Infix: {
      const double l = eval_expression(*e.left, values);
      const double r = eval_expression(*e.right, values);
      switch (e.op) {
        case '+': return l + r;
        case '-': return l - r;
        case '*': return l * r;
        default: return r == 0 ? std::numeric_limits<double>::quiet_NaN() : l / r;
      }
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace tolvane::analysis::rasterops
