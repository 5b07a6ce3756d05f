// Douglas-Peucker thinning of stored geometries with a tolerance in metres on
// the ground, done in Web Mercator with the tolerance scaled to the
// geometry's latitude.
#pragma once

#include "data/geometry/geometry.hpp"

namespace tolvane::analysis::planar {

// Points unchanged; lines and polygons thinned; the input when nothing is left.
data::Geometry simplify_geometry(const data::Geometry& g, double tolerance_m);

}  // namespace tolvane::analysis::planar
