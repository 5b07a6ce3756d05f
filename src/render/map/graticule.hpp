// The graticule: meridians and parallels in degrees at a spacing chosen by the
// view's resolution (30, 15, 5 or 1 degrees), a fixed small number of points
// per line whatever the zoom, placed in the view's coordinates.
#pragma once

#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::map {
class MapProjection;
}

namespace tolvane::render {

double graticule_spacing(double resolution);

// Meridians (37 points, to +-85 in a flat view, +-90 on the globe) then
// parallels (73 points), in degrees.
std::vector<data::Line> graticule_lines(double resolution, bool globe);

// The lines in the flat view's coordinates: Web Mercator without a projection.
std::vector<data::Line> graticule_in_view(double resolution, const map::MapProjection* projection);

}  // namespace tolvane::render
