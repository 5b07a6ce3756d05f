#include "map/symbology/colour.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"

namespace tolvane::map::color {

uint8_t channel(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r <= 0) return 0;
  if (r >= 255) return 255;
  return static_cast<uint8_t>(r);
}

std::optional<Rgba> parse_hex(std::string_view text) {
  std::string_view t = data::text::trim(text);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 6 && t.size() != 8) return std::nullopt;
  uint8_t ch[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < t.size(); i += 2) {
    int hi = data::text::hex_digit(t[i]);
    int lo = data::text::hex_digit(t[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    ch[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Rgba{ch[0], ch[1], ch[2], ch[3]};
}

std::string to_hex(Rgba c) {
  if (c.a == 255) return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b);
  return fmt::format("#{:02X}{:02X}{:02X}{:02X}", c.r, c.g, c.b, c.a);
}

Rgba lerp(Rgba a, Rgba b, double t) {
  if (std::isnan(t)) t = 0;
  t = std::clamp(t, 0.0, 1.0);
  auto mix = [t](uint8_t x, uint8_t y) {
    return channel(double(x) + (double(y) - double(x)) * t);
  };
  return Rgba{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

Rgba shade(Rgba c, double f) {
  auto one = [f](uint8_t x) {
    if (f < 1) return channel(double(x) * f);
    return channel(double(x) + (f - 1) * (255.0 - double(x)));
  };
  return Rgba{one(c.r), one(c.g), one(c.b), c.a};
}

std::optional<Rgba> from_json(const nlohmann::json& j) {
  if (!j.is_array() || j.size() != 4) return std::nullopt;
  uint8_t ch[4];
  for (size_t i = 0; i < 4; ++i) {
    const auto& e = j[i];
    if (e.is_number_unsigned()) {
      auto v = e.get<uint64_t>();
      if (v > 255) return std::nullopt;
      ch[i] = static_cast<uint8_t>(v);
    } else if (e.is_number_integer()) {
      auto v = e.get<int64_t>();
      if (v < 0 || v > 255) return std::nullopt;
      ch[i] = static_cast<uint8_t>(v);
    } else {
      return std::nullopt;  // fractions (even 255.0), texts, null
    }
  }
  return Rgba{ch[0], ch[1], ch[2], ch[3]};
}

nlohmann::json to_json(Rgba c) { return nlohmann::json::array({c.r, c.g, c.b, c.a}); }

}  // namespace tolvane::map::color
