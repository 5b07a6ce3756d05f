// Lines projected to the screen and cut to the picture rectangle (the runs on
// which text along lines is placed), and whole-geometry conversion between
// longitude/latitude degrees and Web Mercator metres (sphere of 6378137 m).
#pragma once

#include <span>
#include <vector>

#include "data/geometry/geometry.hpp"
#include "render/map/view.hpp"

namespace tolvane::render {

// Visible runs of the line in logical pixels, each of at least 2 points.
std::vector<std::vector<PointF>> clip_line_to_screen(std::span<const data::Point> line,
                                                     const DrawContext& ctx, float width, float height);

// Latitudes are clamped to +-85.05112878 degrees on the way in.
data::Geometry to_web_mercator(const data::Geometry& g);
data::Geometry from_web_mercator(const data::Geometry& g);

data::Point lon_lat_to_mercator(double lon, double lat);
data::Point mercator_to_lon_lat(double x, double y);

}  // namespace tolvane::render
