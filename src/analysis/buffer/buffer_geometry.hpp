// The polygons covering everything within a distance of one geometry on the
// WGS84 ellipsoid. Geometries within 150 km of their centre are buffered in
// one local azimuthal plane; larger ones in pieces of at most 300 km, each in
// its own plane, united afterwards. A vertex budget bounds every result.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::analysis::buffer {

inline constexpr const char* kVertexBudgetError =
    "Buffer exceeds its vertex budget; split large features or select fewer features";

struct Buffered {
  std::optional<data::Geometry> geometry;  // a MultiPolygon, or none
  uint64_t vertices = 0;
};

std::expected<Buffered, std::string> buffer_geometry(const data::Geometry& g, double distance,
                                                     uint64_t vertex_budget);

// Coordinates of every ring, closing ones included.
uint64_t vertex_count(const std::vector<data::Polygon>& polygons);

// A line in degrees with points added along the geodesic between its
// vertices, at most every max(length / 16000, 10 km).
data::Line densify_geodesic(const data::Line& line);

}  // namespace tolvane::analysis::buffer
