// Buffers for distance selections, made in the map plane: points get a
// geodesic circle, other features a map-plane buffer scaled to the ground at
// their latitude.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "analysis/geo/geos.hpp"

namespace tolvane::analysis::geo {

inline constexpr const char* kVertexBudgetError =
    "Buffer exceeds its vertex budget; split large features or select fewer features";

// The buffer in Web Mercator metres; a null pointer when it gives nothing.
std::expected<GeomPtr, std::string> buffer_mercator(const data::Geometry& g, double metres, uint64_t vertex_budget);

}  // namespace tolvane::analysis::geo
