#include "geom/proj_tokens.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tolvane::geom::proj_tokens {

size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  // U+0085 and U+00A0
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  // U+1680
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80) {
    unsigned d = b(2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    if (size_t w = white_space_at(text.substr(i))) {
      i += w;
      continue;
    }
    size_t start = i;
    while (i < text.size() && white_space_at(text.substr(i)) == 0) ++i;
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::optional<double> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as strtod would.
    bool tiny = false;
    for (char c : s) {
      if (c == 'e' || c == 'E') {
        tiny = s.find('-', 1) != std::string_view::npos;
        break;
      }
    }
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

Param split_param(std::string_view token) {
  while (!token.empty() && token.front() == '+') token.remove_prefix(1);
  Param p;
  size_t eq = token.find('=');
  if (eq == std::string_view::npos) {
    p.key = token;
  } else {
    p.key = token.substr(0, eq);
    p.value = token.substr(eq + 1);
    p.has_value = true;
  }
  return p;
}

}  // namespace tolvane::geom::proj_tokens
