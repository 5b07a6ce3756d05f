#include "map/view_names.hpp"

#include <string>

#include "data/text.hpp"

namespace tolvane::map::view {

std::optional<ColorVisionMode> parse_color_vision(std::string_view text) {
  const std::string key = data::text::ascii_lower(data::text::trim(text));
  if (key == "normal") return ColorVisionMode::Normal;
  if (key == "protanopia") return ColorVisionMode::Protanopia;
  if (key == "deuteranopia") return ColorVisionMode::Deuteranopia;
  if (key == "tritanopia") return ColorVisionMode::Tritanopia;
  if (key == "achromatopsia") return ColorVisionMode::Achromatopsia;
  return std::nullopt;
}

std::optional<TerrainEncoding> parse_terrain_encoding(std::string_view text) {
  const std::string key = data::text::ascii_lower(data::text::trim(text));
  if (key == "terrarium") return TerrainEncoding::Terrarium;
  if (key == "mapbox" || key == "maptiler" || key == "terrainrgb" || key == "terrain-rgb")
    return TerrainEncoding::Mapbox;
  return std::nullopt;
}

}  // namespace tolvane::map::view
