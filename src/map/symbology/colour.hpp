// Colour texts ("#RRGGBB", "#RRGGBBAA") and the two pieces of colour
// arithmetic the symbology shares: the blend between two colours and the
// darker or lighter shade of one. Nothing here fails or keeps state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "map/symbology/rgba.hpp"

namespace tolvane::map::color {

// Leading "#"s optional; exactly 6 or 8 hexadecimal digits after them.
std::optional<Rgba> parse_hex(std::string_view text);
// Upper-case digits; alpha written only when it is not 255.
std::string to_hex(Rgba c);
// t clamped to [0, 1]; every channel, alpha included, rounded half away from zero.
Rgba lerp(Rgba a, Rgba b, double t);
// Factor below 1 darkens towards black, 1 or more lightens towards white; alpha kept.
Rgba shade(Rgba c, double factor);

// A float rounded half away from zero and clamped into 0..255.
uint8_t channel(double v);

// The record form: exactly four whole JSON numbers 0 to 255.
std::optional<Rgba> from_json(const nlohmann::json& j);
nlohmann::json to_json(Rgba c);

}  // namespace tolvane::map::color
