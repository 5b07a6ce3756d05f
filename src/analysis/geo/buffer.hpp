// Buffers for distance selections: the geodesic buffer on the WGS84
// ellipsoid, taken into the map plane.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "analysis/geo/geos.hpp"

namespace tolvane::analysis::geo {

// The buffer in Web Mercator metres; a null pointer when it gives nothing.
std::expected<GeomPtr, std::string> buffer_mercator(const data::Geometry& g, double metres, uint64_t vertex_budget);

}  // namespace tolvane::analysis::geo
