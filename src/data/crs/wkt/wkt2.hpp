// WKT2 trees rewritten into the WKT1 node shapes (GEOGCS, PROJCS with
// PROJECTION and PARAMETERs in Esri names, degrees and the system's own
// linear unit), so the converter reads one dialect. Compound systems keep
// their horizontal part; bound systems their source, with the abridged
// transformation as a TOWGS84 node in the source's datum.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "data/crs/wkt/node.hpp"

namespace tolvane::data::crs::wkt {

std::expected<WktNode, std::string> normalize_wkt2(const WktNode& node, int depth);
std::expected<WktNode, std::string> geographic_from_wkt2(const WktNode& node, bool with_authority);

enum class ParameterUnit { Translation, Rotation, Scale };
std::optional<double> abridged_parameter(const std::vector<WktValue>& children, uint32_t epsg_code,
                                         std::string_view normalised_name, ParameterUnit unit);

}  // namespace tolvane::data::crs::wkt
