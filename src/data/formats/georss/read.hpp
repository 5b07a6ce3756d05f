// RSS 2.0, RSS 1.0 and Atom feeds whose items carry GeoRSS Simple, GeoRSS GML
// or W3C Basic Geo places, as point, line and polygon layers.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "data/error.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::georss {

// A feed root and a GeoRSS or W3C geo mention in the first 8192 bytes.
bool looks_like_georss(std::string_view bytes);

std::expected<std::vector<io::ImportedLayer>, DataError> read_georss(std::string_view name, std::string_view bytes);

}  // namespace tolvane::data::georss
