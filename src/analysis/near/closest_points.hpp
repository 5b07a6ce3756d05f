// The closest points of two stored geometries (longitude/latitude degrees),
// found in the azimuthal equidistant plane of a centre between them, so
// distances are geodesic near the centre and features on both sides of the
// antimeridian meet without a detour round the globe.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "data/geometry/geometry.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis::near {

using PointPair = std::pair<data::Point, data::Point>;

struct PlanarSegment {
  data::Point a, b;
  double min_x, min_y, max_x, max_y;
};

// Finite, |x| ≤ 540 (unwrapped longitudes) and |y| ≤ 90.
bool valid_coord(const data::Point& p);
// The first valid coordinate in storage order, kept when `acc` already holds one.
void first_valid_coord(const data::Geometry& g, std::optional<data::Point>& acc);

// The segments of one path in the centre's plane: runs of valid coordinates,
// a run of one point a segment with equal ends; no segment bridges an invalid one.
void path_segments(const geom::LonLat& centre, const std::vector<data::Point>& points,
                   std::vector<PlanarSegment>& out);
// One pass of the search in the plane of `centre`, starting from the previous
// pair's distance as its bound.
std::optional<PointPair> refine_closest(const data::Geometry& first, const data::Geometry& second,
                                        const geom::LonLat& centre, const std::optional<PointPair>& previous);
// A point on each geometry closest to the other; none when either has no valid coordinate.
std::optional<PointPair> closest_points(const data::Geometry& first, const data::Geometry& second);

struct ClosestDistance {
  bool ok = false;
  double metres = 0;
};
// The WGS 84 geodesic length between the closest points.
ClosestDistance closest_distance(const data::Geometry& first, const data::Geometry& second);

}  // namespace tolvane::analysis::near
