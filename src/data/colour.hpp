// Colours as they arrive in text: CSS colour syntax (hex, rgb()/rgba(),
// hsl()/hsla(), "transparent", the 148 named colours) and, for attribute
// values, a plain list of three or four numbers. Unreadable text gives none;
// callers keep their previous or default colour.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::data {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

namespace color {

struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

std::optional<Rgba> parse(std::string_view text);
std::optional<Rgba> parse_css(std::string_view text);

std::optional<uint8_t> parse_channel(std::string_view piece);
std::optional<uint8_t> parse_alpha(std::string_view piece);
std::optional<double> parse_hue(std::string_view piece);
std::optional<double> parse_fraction(std::string_view piece);
Rgb hsl_to_rgb(double hue, double saturation, double lightness);

// round(v clamped to 0..255), half away from zero.
uint8_t round_to_byte(double v);

}  // namespace color
}  // namespace tolvane::data
