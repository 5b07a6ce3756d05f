// The azimuthal equidistant plane of a centre on the WGS84 ellipsoid, where
// distances from the centre are true geodesic distances, and the way back:
// buffered rings return to longitude/latitude refined until their straight
// drawing on a Web Mercator map stays within a tolerance of the true outline,
// closed along the ±180° meridians when they enclose a pole.
#pragma once

#include <vector>

#include "data/geometry/geometry.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis::buffer {

// Metres east and north of the centre.
data::Point project_point(const geom::LonLat& centre, const data::Point& p);
data::Ring project_ring(const geom::LonLat& centre, const data::Ring& ring);
data::Point unproject_point(const geom::LonLat& centre, const data::Point& p);

// Whether the pole (latitude ±90) lies inside the planar ring.
bool encloses_pole(const geom::LonLat& centre, const data::Ring& planar_ring, double pole_lat);

// A planar ring (closed) back in degrees.
data::Ring unproject_ring(const geom::LonLat& centre, const data::Ring& planar_ring, double tolerance);

}  // namespace tolvane::analysis::buffer
