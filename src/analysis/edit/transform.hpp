// Moving, turning and scaling stored geometries in Web Mercator metres, and
// the test whether a geometry's coordinates look like longitude and latitude.
#pragma once

#include "data/geometry/geometry.hpp"

namespace tolvane::analysis::edit {

// Every vertex moves dx metres east and dy north on the ground at its own
// latitude (the Mercator step grows with 1 / cos(latitude), at most 100 times).
data::Geometry move_geometry(const data::Geometry& g, double dx, double dy);
// Turned about (cx, cy) in Mercator metres; c and s the cosine and sine of the
// counter-clockwise angle.
data::Geometry rotate_geometry(const data::Geometry& g, double cx, double cy, double c, double s);
// Scaled by f about (cx, cy) in Mercator metres.
data::Geometry scale_geometry(const data::Geometry& g, double cx, double cy, double f);

}  // namespace tolvane::analysis::edit

namespace tolvane::analysis::geometry {

// `flag` and whether every coordinate is finite with |x| <= limit and |y| <= 90.
bool coords_within_degrees(const data::Geometry& g, double limit, bool flag);

}  // namespace tolvane::analysis::geometry
