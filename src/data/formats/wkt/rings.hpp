// The ring list of one polygon as WKT: "(x y, x y), (x y, ...)", coordinates
// as the shortest plain decimal that reads back the same.
#pragma once

#include <string>

#include "data/geometry/geometry.hpp"

namespace tolvane::data::wkt {

void write_rings(std::string& out, const Polygon& rings);

}  // namespace tolvane::data::wkt
