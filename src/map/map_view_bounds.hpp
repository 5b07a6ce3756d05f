// The view of a map as a longitude/latitude box, whatever its projection,
// rotation or tilt.
#pragma once

#include "geom/extent.hpp"

namespace tolvane::map {

struct Map;

// The box of the map's view at w x h pixels, from a 9 x 9 grid of inverted
// samples over the projected view extent; the empty box (infinities) when no
// sample inverts. Not cut at the antimeridian or the poles.
geom::Extent visible_lon_lat_bounds(const Map& m, double w, double h);

}  // namespace tolvane::map
