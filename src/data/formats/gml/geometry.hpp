// GML 2 and 3 geometry elements into the data layer's geometries: every
// coordinate notation (pos, posList, corners, coordinates, coord), rings,
// polygons, multi-geometries and boxes. Coordinates are read as written (no
// axis swap here); a third or fourth value only sets the caller's Z flag.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "data/geometry/geometry.hpp"

namespace tolvane::data::gml {

// True for an element in the GML 2/3.1 namespace or one that extends it (3.2).
bool is_gml(const pugi::xml_node& e);
bool is_geometry_name(std::string_view local);

std::optional<Geometry> read_geometry(const pugi::xml_node& e, bool& z);
std::optional<std::vector<Point>> read_coordinates(const pugi::xml_node& e, bool& z);
std::optional<std::pair<Ring, bool>> read_ring(const pugi::xml_node& boundary);
std::optional<Polygon> read_polygon(const pugi::xml_node& e, bool& z);

}  // namespace tolvane::data::gml
