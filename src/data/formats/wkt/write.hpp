// Geometry as well-known text, and a dataset as delimited text with a WKT
// first column that the delimited-text import reads back.
#pragma once

#include <string>

#include "data/dataset.hpp"

namespace tolvane::data::wkt {

std::string write_geometry(const Geometry& g);
std::string write_dataset(const Dataset& ds);

}  // namespace tolvane::data::wkt
