// Cutting longitude/latitude geometries at the edge of a projection's valid
// area before they are projected, so that a polygon that leaves the area is
// closed along the area's edge (a curve once projected) instead of by a
// straight chord between its last points inside, and a line ends on the edge.
#pragma once

#include <optional>
#include <vector>

#include "data/geometry/geometry.hpp"
#include "geom/extent.hpp"
#include "map/projection/valid_area.hpp"

namespace tolvane::map::projection {

// The part of `g` inside `area`, its edges densified to at most half a
// degree. Nothing when `g` needs no cutting: it lies wholly inside (the box
// test that decides this is cheap; only geometries that cross the edge are
// cut), the area is everywhere, `g` is a point kind, or the cut failed (the
// caller then marks the outside points as before).
std::optional<data::Geometry> clip_to_valid_area(const data::Geometry& g, const ValidArea& area);

// Where `area` can hold anything, in degrees: longitudes -180..180 when it
// reaches all the way round (a box or strip that wraps reports its own
// longitudes, possibly beyond ±180).
geom::Extent valid_area_bounds(const ValidArea& area);

// A ring or line whose longitudes jump by more than half a turn between two
// points (files that stitch shapes crossing 180 degrees that way) with each
// jump undone by a whole turn, so it reads as one shape instead of a band
// round the world; a ring whose jumps do not cancel goes round a pole and is
// returned unchanged.
std::vector<data::Point> continuous_longitudes(const std::vector<data::Point>& pts, bool ring);

}  // namespace tolvane::map::projection
