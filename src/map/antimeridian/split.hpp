// Cutting longitude/latitude geometries at the seam of a world view and
// moving each piece into the primary window [west, west + 360], so no
// projected segment jumps across the map. Segments are straight lines in
// planar degrees; polygons cut at ±180 are first read by the seam rule of
// geom/seam.hpp, other data crossing the seam use continuous longitudes.
// Inputs beyond ±1080 degrees pass through unchanged. Pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::map::antimeridian {

using data::Geometry;
using data::Line;
using data::Point;
using data::Polygon;
using data::Ring;

struct Window {
  std::function<double(double)> margin;  // latitude -> degrees kept clear of the seam
  double west = -180;

  double effective_margin(double y) const;
  double clamp_x(double x, double y) const;
};

Geometry split_geometry(const Geometry& g, double central_meridian, const std::function<double(double)>& margin);
Point wrap_point(Point p, const Window& w);
Point shift_point(Point p, const Window& w, int64_t k);
std::vector<Line> split_line(const Line& line, const Window& w);
std::vector<Polygon> split_polygon(const Polygon& polygon, const Window& w);
std::vector<Ring> clip_ring_to_strip(const Ring& ring, double west_edge, double east_edge);
std::optional<std::vector<Ring>> split_ring_at(const Ring& open_ring, double seam, bool keep_east);

}  // namespace tolvane::map::antimeridian
