#include "data/colour.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "data/colour_names.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::color {
namespace {

std::optional<double> finite_number(std::string_view s) {
  auto n = text::parse_number(s);
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Pieces split at white space, ',' and '/', empty pieces skipped.
std::vector<std::string_view> function_pieces(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0, i = 0;
  auto flush = [&](size_t end) {
    if (end > start) out.push_back(s.substr(start, end - start));
  };
  while (i < s.size()) {
    auto d = utf8::decode(s, i);
    if (d.cp == ',' || d.cp == '/' || utf8::is_white_space(d.cp)) {
      flush(i);
      start = i + d.len;
    }
    i += d.len;
  }
  flush(s.size());
  return out;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    size_t b = utf8::floor_boundary(s, s.size() - 1);
    if (!utf8::is_white_space(utf8::decode(s, b).cp)) break;
    s = s.substr(0, b);
  }
  return s;
}

}  // namespace

uint8_t round_to_byte(double v) {
  double r = std::round(std::clamp(v, 0.0, 255.0));
  return static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
}

std::optional<uint8_t> parse_channel(std::string_view piece) {
  if (piece.ends_with('%')) {
    auto n = finite_number(piece.substr(0, piece.size() - 1));
    if (!n) return std::nullopt;
    return round_to_byte(*n / 100 * 255);
  }
  auto n = finite_number(piece);
  if (!n) return std::nullopt;
  return round_to_byte(*n);
}

std::optional<uint8_t> parse_alpha(std::string_view piece) {
  std::optional<double> n;
  if (piece.ends_with('%')) {
    n = finite_number(piece.substr(0, piece.size() - 1));
    if (n) *n /= 100;
  } else {
    n = finite_number(piece);
  }
  if (!n) return std::nullopt;
  return round_to_byte(*n * 255);
}

std::optional<double> parse_hue(std::string_view piece) {
  if (piece.ends_with("deg")) piece.remove_suffix(3);
  auto n = finite_number(piece);
  if (!n) return std::nullopt;
  double h = std::fmod(*n, 360);
  if (h < 0) h += 360;
  return h;
}

std::optional<double> parse_fraction(std::string_view piece) {
  if (piece.ends_with('%')) piece.remove_suffix(1);
  auto n = finite_number(piece);
  if (!n) return std::nullopt;
  return std::clamp(*n / 100, 0.0, 1.0);
}

Rgb hsl_to_rgb(double h, double s, double l) {
  double c = (1 - std::fabs(2 * l - 1)) * s;
  double hp = h / 60;
  double x = c * (1 - std::fabs(std::fmod(hp, 2) - 1));
  int sector = std::min(5, std::max(0, static_cast<int>(std::clamp(std::trunc(hp), 0.0, 5.0))));
  double r = 0, g = 0, b = 0;
  switch (sector) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  double m = l - c / 2;
  return {round_to_byte((r + m) * 255), round_to_byte((g + m) * 255), round_to_byte((b + m) * 255)};
}

std::optional<Rgba> parse_css(std::string_view input) {
  std::string_view trimmed = text::trim(input);
  if (trimmed.empty() || trimmed.size() > 128) return std::nullopt;
  std::string t(trimmed);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);

  if (t[0] == '#') {
    std::string_view hex = std::string_view(t).substr(1);
    for (char c : hex)
      if (hex_digit(c) < 0) return std::nullopt;
    Rgba out;
    if (hex.size() == 3 || hex.size() == 4) {
      uint8_t ch[4] = {0, 0, 0, 255};
      for (size_t i = 0; i < hex.size(); ++i) ch[i] = static_cast<uint8_t>(hex_digit(hex[i]) * 17);
      return Rgba{ch[0], ch[1], ch[2], ch[3]};
    }
    if (hex.size() == 6 || hex.size() == 8) {
      uint8_t ch[4] = {0, 0, 0, 255};
      for (size_t i = 0; i < hex.size() / 2; ++i)
        ch[i] = static_cast<uint8_t>(hex_digit(hex[2 * i]) * 16 + hex_digit(hex[2 * i + 1]));
      return Rgba{ch[0], ch[1], ch[2], ch[3]};
    }
    return std::nullopt;
  }

  if (size_t open = t.find('('); open != std::string::npos) {
    std::string_view rest = trim_end(std::string_view(t).substr(open + 1));
    if (!rest.ends_with(')')) return std::nullopt;
    auto pieces = function_pieces(rest.substr(0, rest.size() - 1));
    if (pieces.size() != 3 && pieces.size() != 4) return std::nullopt;
    uint8_t alpha = 255;
    if (pieces.size() == 4) {
      auto a = parse_alpha(pieces[3]);
      if (!a) return std::nullopt;
      alpha = *a;
    }
    std::string_view name = text::trim(std::string_view(t).substr(0, open));
    if (name == "rgb" || name == "rgba") {
      auto r = parse_channel(pieces[0]), g = parse_channel(pieces[1]), b = parse_channel(pieces[2]);
      if (!r || !g || !b) return std::nullopt;
      return Rgba{*r, *g, *b, alpha};
    }
    if (name == "hsl" || name == "hsla") {
      auto h = parse_hue(pieces[0]);
      auto s = parse_fraction(pieces[1]), l = parse_fraction(pieces[2]);
      if (!h || !s || !l) return std::nullopt;
      Rgb c = hsl_to_rgb(*h, *s, *l);
      return Rgba{c.r, c.g, c.b, alpha};
    }
    return std::nullopt;
  }

  if (t == "transparent") return Rgba{0, 0, 0, 0};
  auto it = std::lower_bound(kNamedColours.begin(), kNamedColours.end(), std::string_view(t),
                             [](const NamedColour& c, std::string_view n) { return c.name < n; });
  if (it != kNamedColours.end() && it->name == t) return Rgba{it->r, it->g, it->b, 255};
  return std::nullopt;
}

std::optional<Rgba> parse(std::string_view input) {
  std::string_view t = text::trim(input);
  if (t.size() < 65 && t.find(',') != std::string_view::npos && t.find('(') == std::string_view::npos) {
    std::vector<double> nums;
    size_t from = 0;
    while (true) {
      size_t comma = t.find(',', from);
      auto n = finite_number(text::trim(t.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
      if (!n) return std::nullopt;
      nums.push_back(*n);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    if (nums.size() != 3 && nums.size() != 4) return std::nullopt;
    return Rgba{round_to_byte(nums[0]), round_to_byte(nums[1]), round_to_byte(nums[2]),
                nums.size() == 4 ? round_to_byte(nums[3]) : uint8_t{255}};
  }
  return parse_css(t);
}

}  // namespace tolvane::data::color
