// The longitude and latitude of a GPX point element (wpt, trkpt, rtept).
#pragma once

#include <optional>
#include <utility>

#include <pugixml.hpp>

namespace tolvane::data::gpx {

// None unless an element with readable lon and lat inside ±180 and ±90.
std::optional<std::pair<double, double>> point_lon_lat(const pugi::xml_node& node);

}  // namespace tolvane::data::gpx
