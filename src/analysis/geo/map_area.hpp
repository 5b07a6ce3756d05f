// Areas of polygons as the map draws them (edges straight in Web Mercator),
// measured on the sphere of radius 6,371,008.8 m, so the pieces the overlay
// cuts add up to the whole; and how far the overlay's snapping grid can move
// a polygon's area.
#pragma once

#include <utility>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::analysis::map_area {

// Unit-sphere area of the ring whose edges are straight on the map; never negative.
double ring(const data::Ring& ring);
// Square metres of a multipolygon (holes subtracted); 0 for other geometries.
double multipolygon(const data::Geometry& g);
double polygons(const std::vector<data::Polygon>& polygons, double start);

}  // namespace tolvane::analysis::map_area

namespace tolvane::analysis::overlay {

// (grid size in map metres, relative area bound) for the geometry cut against
// zones whose map box is given.
std::pair<double, double> snap_bound(const data::Geometry& g, const geom::Extent& box);
// Whether the polygon is on average wider than the grid (2·area > g·perimeter).
bool wider_than_grid(double g, const data::Geometry& geometry);

}  // namespace tolvane::analysis::overlay
