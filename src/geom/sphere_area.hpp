// The area of a ring of longitude/latitude points on the mean-radius sphere.
#pragma once

#include <array>
#include <span>

namespace tolvane::geom {

// Square metres; longitude steps between 180 and 360 degrees are taken the
// short way round. Fewer than three points give 0.
double sphere_polygon_area(std::span<const std::array<double, 2>> ring);

}  // namespace tolvane::geom
