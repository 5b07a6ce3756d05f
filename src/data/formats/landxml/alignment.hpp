// Points of LandXML alignment geometry: the Start and End of each Line,
// Curve, Spiral and IrregularLine, as "northing easting" text or a pntRef to
// a named point; repeated points are kept once and unreadable ones counted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace tolvane::data::landxml {

using NamedPoints = std::map<std::string, std::pair<double, double>>;  // name to (x, y)

std::vector<std::pair<double, double>> coord_geom_points(const pugi::xml_node& element, const NamedPoints& points,
                                                         uint64_t& unreadable);

}  // namespace tolvane::data::landxml
