// The built-in outline of the world's countries (Natural Earth, 1:110m),
// compiled into the program: its shapes in Web Mercator metres and back in
// degrees, each built once per process on first use and then shared.
// Latitudes beyond ±85.05112878° are clamped before projection.
#pragma once

#include <string_view>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::render {

enum class Worldview { Default, China };

// The worldview the outline follows; set once at start-up, before anything is drawn.
void set_world_outline_worldview(Worldview view);

std::string_view world_outline_text(Worldview view);
const std::vector<data::Geometry>& load_world_outline();
const std::vector<data::Geometry>& world_outline_lon_lat();

data::Geometry geometry_to_mercator(const data::Geometry& g);
data::Geometry geometry_from_mercator(const data::Geometry& g);

}  // namespace tolvane::render
