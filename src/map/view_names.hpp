// Two view settings chosen by name: the colour-vision simulation a map is
// shown with and the encoding of elevation tiles. Both names are trimmed and
// compared ignoring ASCII letter case; anything else is no choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::map::view {

enum class ColorVisionMode : uint8_t { Normal = 0, Protanopia, Deuteranopia, Tritanopia, Achromatopsia };
enum class TerrainEncoding : uint8_t { Terrarium = 0, Mapbox = 1 };

std::optional<ColorVisionMode> parse_color_vision(std::string_view text);
// "terrarium"; "mapbox", "maptiler", "terrainrgb" and "terrain-rgb" (Terrain-RGB).
std::optional<TerrainEncoding> parse_terrain_encoding(std::string_view text);

}  // namespace tolvane::map::view
