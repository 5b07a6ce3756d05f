// A dataset as a GPX 1.1 document: points become waypoints, lines and polygon
// outlines become tracks. Coordinates are written as stored.
#pragma once

#include <optional>
#include <string>

#include "data/dataset.hpp"

namespace tolvane::data::gpx {

// `name_field`: the field whose display text names each feature; without one
// the feature id does.
std::string write_gpx(const Dataset& ds, std::optional<size_t> name_field);

// The feature's name as both writers give it, not yet escaped.
std::string feature_name(const Feature& f, std::optional<size_t> name_field);

}  // namespace tolvane::data::gpx
