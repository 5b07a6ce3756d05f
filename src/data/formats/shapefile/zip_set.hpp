// The Shapefile sets inside a ZIP archive: each .shp member with the .shx,
// .dbf, .prj and .cpg members of the same path and name (letter case aside).
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "data/error.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::shapefile {

// No .shp member at all: an empty list.
std::expected<std::vector<io::ImportedLayer>, DataError> read_zip_sets(std::string_view archive);

}  // namespace tolvane::data::shapefile
