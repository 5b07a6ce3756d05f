#include "data/header_number.hpp"

#include <string>

#include "data/text.hpp"

namespace tolvane::data {
namespace {

// Magnitude of an all-digit text, none when it exceeds `limit`.
std::optional<unsigned __int128> digits_value(std::string_view d, unsigned __int128 limit) {
  if (d.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    if (v > (limit - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

constexpr unsigned __int128 kMaxI128 = (static_cast<unsigned __int128>(1) << 127) - 1;

}  // namespace

namespace text {

std::optional<HeaderNumber> parse_header_number(std::string_view s) {
  std::string_view t = trim(s);
  if (t.size() > 1 && t[0] == '-') {
    if (auto v = digits_value(t.substr(1), kMaxI128 + 1)) {
      if (*v == kMaxI128 + 1) return HeaderNumber{static_cast<__int128>(-static_cast<__int128>(kMaxI128) - 1)};
      return HeaderNumber{-static_cast<__int128>(*v)};
    }
  } else {
    std::string_view u = t.starts_with('+') ? t.substr(1) : t;
    if (auto v = digits_value(u, kMaxI128)) return HeaderNumber{static_cast<__int128>(*v)};
  }
  if (auto f = parse_number(t)) return HeaderNumber{*f};
  return std::nullopt;
}

}  // namespace text

namespace xml {

std::optional<uint32_t> element_number(std::string_view body, std::string_view name) {
  std::string tag = "<" + std::string(name) + ">";
  size_t at = body.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(at + tag.size());
  std::string_view value = text::trim(rest.substr(0, rest.find('<')));
  if (value.starts_with('+')) value.remove_prefix(1);
  auto v = digits_value(value, UINT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

}  // namespace xml

namespace ascii_grid {

DataError not_text_error() { return DataError::message("not a text file"); }

}  // namespace ascii_grid
}  // namespace tolvane::data
