// How a WKT datum relates to WGS 84: treated as WGS 84, the shift of a known
// EPSG geographic system, the spheroid and TOWGS84 the text gives, or a
// warning that positions may be off. Reads the node tree, never changes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/crs/wkt/node.hpp"

namespace tolvane::data::crs::wkt {

std::optional<std::string> wgs84_equivalent_datum(const WktNode* datum);
std::optional<std::string> datum_epsg_definition(const WktNode* datum);
bool spheroid_matches(const std::vector<WktValue>& datum_children, std::string_view proj_text);
std::optional<std::vector<double>> towgs84_values(const WktNode* node);
std::string datum_proj_text(const WktNode* geogcs);
std::optional<std::string> datum_shift_note(const WktNode& geogcs);

}  // namespace tolvane::data::crs::wkt
