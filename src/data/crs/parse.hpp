// Reading the coordinate-system texts users, parameters and files give
// (Crs::parse is declared on Crs). PROJ strings are checked before they reach
// the projection library and registered; WKT goes to the WKT reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::data::crs {

// EPSG code of a VN-2000 system name, or none.
std::optional<uint16_t> vn2000_code(std::string_view text);
inline std::optional<uint16_t> vn2000_epsg_code(std::string_view text) { return vn2000_code(text); }

}  // namespace tolvane::data::crs
