// The built-in basemap: the map's basemap style picks the sea (backdrop),
// land, coast and graticule colours; on another planetary body land and sea
// become one grey and there is no coast. The worldview (default or China's
// borders) is chosen once per process before any map exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "map/symbology/rgba.hpp"
#include "render/world_outline.hpp"

namespace tolvane::render {

enum class Basemap : uint8_t { Paper = 0, Midnight = 1, Ocean = 2, Atlas = 3, Blank = 4 };

struct BasemapColours {
  map::Rgba backdrop;
  map::Rgba land;
  map::Rgba coast;      // alpha 0: no coast stroke
  map::Rgba graticule;  // alpha 0: no graticule
};

BasemapColours basemap_colours(Basemap b, bool earth);

// Names as the front end and the engine take them: "default", or "cn",
// "chn" and "china" for China's (trimmed, ASCII case ignored).
std::optional<Worldview> parse_worldview(std::string_view text);
std::string_view worldview_name(Worldview w);

// Set once by the front end at start, before anything is drawn; read by
// every frame.
void set_worldview(Worldview w);
Worldview current_worldview();

}  // namespace tolvane::render
