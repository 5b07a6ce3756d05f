#include "data/number.hpp"

#include <charconv>

#include "data/text.hpp"

namespace tolvane::data::number {
namespace {

constexpr int64_t kExpLimit = (int64_t{1} << 61) - 1;

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t read_exponent(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int64_t v = 0;
  for (char c : s) {
    // Stop before the multiplication could overflow: the limit is far below INT64_MAX / 10.
    if (v > kExpLimit / 10) {
      v = kExpLimit;
      break;
    }
    v = v * 10 + (c - '0');
  }
  if (v > kExpLimit) v = kExpLimit;
  return neg ? -v : v;
}

std::strong_ordering text_order(std::string_view a, std::string_view b) {
  return a.compare(b) <=> 0;
}

// The significant digits compared as a digit sequence: the decimal point a
// text keeps among them ("1.5" against "15e-1") says nothing about the value.
std::strong_ordering digit_order(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (true) {
    while (i < a.size() && a[i] == '.') ++i;
    while (j < b.size() && b[j] == '.') ++j;
    if (i == a.size() || j == b.size()) return (a.size() - i == 0 ? 0 : 1) <=> (b.size() - j == 0 ? 0 : 1);
    if (a[i] != b[j]) return a[i] <=> b[j];
    ++i, ++j;
  }
}

int rank_sign(const DecimalParts& p) {
  if (p.digits.empty()) return 0;
  return p.negative ? -1 : 1;
}

}  // namespace

DecimalParts decimal_parts(std::string_view text) {
  DecimalParts out;
  auto parsed = text::parse_number(text);
  if (!parsed) return out;
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    out.negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  size_t e = rest.find_first_of("eE");
  std::string_view mantissa = rest.substr(0, e);
  std::string_view exp_part = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 1);

  if (mantissa.find_first_not_of("0123456789.") != std::string_view::npos) {
    out.negative = false;
    if (text == "NaN") {
      out.kind = DecimalKind::NaN;
    } else if (text == "inf" || text == "-inf") {
      out.kind = DecimalKind::Infinite;
      out.negative = *parsed < 0;
    } else {
      out.kind = DecimalKind::NotANumber;
    }
    return out;
  }

  out.kind = DecimalKind::Finite;
  int64_t exp_value = exp_part.empty() ? 0 : read_exponent(exp_part);
  size_t point = mantissa.find('.');
  int64_t P = point == std::string_view::npos ? static_cast<int64_t>(mantissa.size())
                                               : static_cast<int64_t>(point);
  size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) {
    out.negative = false;
    out.digits = {};
    out.exponent = 0;
    return out;
  }
  size_t last = mantissa.find_last_of("123456789");
  out.digits = mantissa.substr(first, last - first + 1);
  int64_t F = static_cast<int64_t>(first);
  int64_t d = F < P ? P - F : P - F + 1;
  out.exponent = saturating_add(d, exp_value);
  return out;
}

std::strong_ordering compare_decimals(std::string_view a, const DecimalParts& pa,
                                      std::string_view b, const DecimalParts& pb) {
  bool na = pa.kind == DecimalKind::NotANumber, nb = pb.kind == DecimalKind::NotANumber;
  if (na || nb) {
    if (na && nb) return text_order(a, b);
    return na ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  bool nan_a = pa.kind == DecimalKind::NaN, nan_b = pb.kind == DecimalKind::NaN;
  if (nan_a || nan_b) {
    if (nan_a && nan_b) return text_order(a, b);
    return nan_a ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // Place infinities on a line with the finite numbers: -inf < finite < +inf.
  auto inf_rank = [](const DecimalParts& p) {
    if (p.kind != DecimalKind::Infinite) return 0;
    return p.negative ? -1 : 1;
  };
  int ia = inf_rank(pa), ib = inf_rank(pb);
  if (ia != 0 || ib != 0) {
    if (ia != ib) return ia <=> ib;
    return text_order(a, b);
  }
  int sa = rank_sign(pa), sb = rank_sign(pb);
  if (sa != sb) return sa <=> sb;
  if (sa == 0) return text_order(a, b);
  std::strong_ordering by_value = pa.exponent <=> pb.exponent;
  if (by_value == 0) by_value = digit_order(pa.digits, pb.digits);
  if (by_value != 0) {
    if (sa < 0) return 0 <=> by_value;
    return by_value;
  }
  return text_order(a, b);
}

}  // namespace tolvane::data::number
