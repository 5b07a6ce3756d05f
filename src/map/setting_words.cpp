#include "map/setting_words.hpp"

#include <initializer_list>
#include <utility>

#include "data/text.hpp"

namespace tolvane::map {
namespace {

using Word = std::pair<std::string_view, uint8_t>;

uint8_t match(std::string_view word, std::initializer_list<Word> table, uint8_t otherwise) {
  std::string_view w = data::text::trim(word);
  for (const auto& [name, code] : table)
    if (data::text::iequals_ascii(w, name)) return code;
  return otherwise;
}

}  // namespace

std::string_view blend_mode_name(BlendMode m) {
  switch (m) {
    case BlendMode::Normal: return "Normal";
    case BlendMode::Multiply: return "Multiply";
    case BlendMode::Screen: return "Screen";
    case BlendMode::Overlay: return "Overlay";
    case BlendMode::Darken: return "Darken";
    case BlendMode::Lighten: return "Lighten";
    case BlendMode::Difference: return "Difference";
  }
  return "Normal";
}

uint8_t blend::parse_mode(std::string_view w) {
  return match(w,
               {{"normal", 0}, {"multiply", 1}, {"screen", 2}, {"overlay", 3}, {"darken", 4},
                {"lighten", 5}, {"difference", 6}},
               255);
}

namespace layout {

uint8_t parse_grid_style(std::string_view w) {
  return match(w, {{"lines", 0}, {"ticks", 1}, {"linesandticks", 2}}, 255);
}
uint8_t parse_grid_format(std::string_view w) {
  return match(w, {{"dd", 0}, {"decimal", 0}, {"dms", 1}}, 2);
}
uint8_t parse_grid_kind(std::string_view w) {
  return match(w, {{"graticule", 0}, {"measured", 1}}, 2);
}
uint8_t parse_text_align(std::string_view w) {
  return match(w, {{"left", 0}, {"center", 1}, {"centre", 1}, {"right", 2}}, 255);
}
uint8_t parse_font(std::string_view w) {
  return match(w, {{"sans-serif", 0}, {"sans", 0}, {"serif", 1}}, 2);
}
uint8_t parse_direction(std::string_view w) {
  return match(w, {{"horizontal", 0}, {"vertical", 1}, {"falling", 2}, {"rising", 3}}, 255);
}
uint8_t parse_order(std::string_view w) {
  return match(w, {{"front", 0}, {"forward", 1}, {"backward", 2}, {"back", 3}}, 255);
}
uint8_t parse_line_head(std::string_view w) {
  return match(w, {{"none", 0}, {"end", 1}, {"start", 2}, {"both", 3}}, 255);
}
uint8_t parse_north_arrow_style(std::string_view w) {
  return match(w, {{"classic", 0}, {"compass", 1}, {"triangle", 2}, {"star", 3}}, 255);
}
uint8_t parse_scale_units(std::string_view w) {
  return match(w,
               {{"auto", 0}, {"km", 1}, {"kilometers", 1}, {"kilometres", 1}, {"m", 2},
                {"meters", 2}, {"metres", 2}, {"mi", 3}, {"miles", 3}, {"ft", 4}, {"feet", 4}},
               255);
}
uint8_t parse_scale_bar_style(std::string_view w) {
  return match(w, {{"alternating", 0}, {"stepped", 1}, {"line", 2}}, 255);
}
uint8_t parse_side(std::string_view w) {
  return match(w,
               {{"end", 0}, {"below", 0}, {"right", 0}, {"bottom", 0}, {"start", 1}, {"above", 1},
                {"left", 1}, {"top", 1}},
               2);
}

}  // namespace layout
}  // namespace tolvane::map
