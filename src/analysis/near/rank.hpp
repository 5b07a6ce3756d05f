// Features within a radius of a point, nearest first: a box test in degrees,
// then the planar distance in Web Mercator scaled back to ground metres at
// the point's latitude.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "data/dataset.hpp"

namespace tolvane::analysis::near {

// (feature position, metres), ascending; equal distances keep the given order.
std::vector<std::pair<uint64_t, double>> rank_by_distance(const data::Dataset& ds,
                                                          const std::vector<uint64_t>& positions, double lon,
                                                          double lat, double radius);

// The least planar distance from (x, y) to the geometry's points, segments and
// rings (the inside of a polygon not counted); +inf without vertices.
double mercator_distance(const data::Geometry& g, double x, double y);

}  // namespace tolvane::analysis::near
