// GPX documents as up to four layers: waypoints, routes, tracks (segments as
// parts) and every track point with its own fields. Elevations and times are
// fields; the geometry is longitude/latitude.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "data/error.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::gpx {

std::expected<std::vector<io::ImportedLayer>, DataError> read_gpx(std::string_view name, std::string_view bytes);

// The first child element of that local name, its text trimmed; none when
// missing or empty.
std::optional<std::string> child_text(const pugi::xml_node& element, std::string_view name);

}  // namespace tolvane::data::gpx
