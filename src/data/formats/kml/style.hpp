// KML drawing styles: shared Style elements by id, StyleMaps that pick the
// "normal" style, and styles written inside a placemark (numbered by content
// so identical inline styles share one name).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace tolvane::data::kml {

// Colours are KML's eight hex digits as a number: alpha, blue, green, red
// from the highest byte down.
struct Style {
  std::optional<uint32_t> stroke;
  std::optional<float> width;  // 0 to 50
  std::optional<uint32_t> fill;
  bool filled = true;
  bool outlined = true;
  std::optional<uint32_t> icon;
  std::optional<float> scale;  // 0.1 to 10

  friend bool operator==(const Style&, const Style&) = default;
};

struct StyleTables {
  std::map<std::string, Style, std::less<>> styles;
  std::map<std::string, std::string, std::less<>> maps;
  // Identity text of each inline style to its number (1, 2, ... in order met).
  std::map<std::string, size_t, std::less<>> inline_numbers;
};

std::optional<uint32_t> parse_color(std::string_view text);
Style parse_style(const pugi::xml_node& style);
void collect_styles(const pugi::xml_node& root, StyleTables& tables);
std::optional<std::string> resolve_style(const pugi::xml_node& placemark, StyleTables& tables);

}  // namespace tolvane::data::kml
