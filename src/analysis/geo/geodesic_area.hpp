// Geodesic area and perimeter of polygons on the WGS 84 ellipsoid, ring by
// ring: rings are unwrapped across the antimeridian and repaired where they
// cross themselves before they are measured.
#pragma once

#include <utility>

#include "data/geometry/geometry.hpp"

namespace tolvane::analysis::geo {

// (square metres, metres); (0, 0) for anything but polygons.
std::pair<double, double> geodesic_area_perimeter(const data::Geometry& g);

}  // namespace tolvane::analysis::geo
