// Parsers that turn a setting word from a command's JSON parameters into the
// code of a map-model enumeration. Words are trimmed and matched ignoring
// ASCII case; a word that matches nothing gives the parser's sentinel (255 or
// 2) and the calling command words the refusal.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvane::map {

enum class BlendMode : uint8_t { Normal, Multiply, Screen, Overlay, Darken, Lighten, Difference };
std::string_view blend_mode_name(BlendMode m);

namespace blend {
uint8_t parse_mode(std::string_view word);
}

namespace layout {
uint8_t parse_grid_style(std::string_view word);
uint8_t parse_grid_format(std::string_view word);
uint8_t parse_grid_kind(std::string_view word);
uint8_t parse_text_align(std::string_view word);
uint8_t parse_font(std::string_view word);
uint8_t parse_direction(std::string_view word);
uint8_t parse_order(std::string_view word);
uint8_t parse_line_head(std::string_view word);
uint8_t parse_north_arrow_style(std::string_view word);
uint8_t parse_scale_units(std::string_view word);
uint8_t parse_scale_bar_style(std::string_view word);
uint8_t parse_side(std::string_view word);
}  // namespace layout

}  // namespace tolvane::map
