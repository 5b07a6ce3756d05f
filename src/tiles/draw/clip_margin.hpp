// How far a style layer's drawing may reach beyond a tile, in style pixels:
// what a tile picture must paint past its own edges.
#pragma once

#include "tiles/style/document.hpp"

namespace tolvane::tiles::draw {

// Circles their radius plus stroke, lines their width times the join's
// reach; clamped to 16..512 (16 when not finite).
float clip_margin(const style::StyleLayer& layer, float zoom);

}  // namespace tolvane::tiles::draw
