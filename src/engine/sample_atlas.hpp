// The "World Atlas" sample project, built in memory from the data compiled
// into the program: a styled world map and a regional map of China.
#pragma once

#include "engine/project.hpp"

namespace tolvane::engine::project {

// Follows the process worldview: with china, the "China" map is active.
Project sample_world_atlas();
// A map "China" with the regional web basemaps over a blank basemap.
Map add_regional_basemaps();

}  // namespace tolvane::engine::project
