// A dataset as a KML 2.2 document, one Placemark per feature with its
// attributes as ExtendedData. Coordinates are written as stored.
#pragma once

#include <optional>
#include <string>

#include "data/dataset.hpp"

namespace tolvane::data::kml {

std::string write_kml(const Dataset& ds, std::optional<size_t> name_field);
std::string geometry_text(const Geometry& g);

}  // namespace tolvane::data::kml
