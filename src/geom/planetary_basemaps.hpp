// Web tile basemaps of other celestial bodies: a fixed table of XYZ picture
// services (rows from the south where TMS is set) and the lookup by id, which
// also finds an id given without its "planet-" prefix.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::geom::planetary {

struct PlanetaryBasemap {
  std::string_view id;
  std::string_view body;
  std::string_view label;
  std::string_view path;  // after the host, with {z}, {x} and {y}
  bool sibling_host;      // the sibling product's tile host, else the map CDN
  std::string_view attribution;
  uint8_t max_zoom;
  bool tms;
};

// The two tile services' hosts (https).
inline constexpr std::string_view kSiblingTileHost = "https://tiles.ambrel.app";
inline constexpr std::string_view kMapCdnHost = "https://cartocdn-gusc.global.ssl.fastly.net";

std::span<const PlanetaryBasemap> basemaps();
const PlanetaryBasemap* find_basemap(std::string_view text);
// The full tile address template of a row.
std::string address(const PlanetaryBasemap& b);

}  // namespace tolvane::geom::planetary
