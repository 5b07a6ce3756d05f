// Polygons built from lists of rings, for formats that store areas as rings:
// by an exterior flag the reader already knows (polygons_from_rings), or by
// how the rings nest (polygons_by_containment, for formats without the flag).
#pragma once

#include <optional>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::data::geometry {

struct FlaggedRing {
  Ring points;
  bool starts_polygon = false;
};

// The first ring and every flagged ring start a polygon; the others are holes
// of the latest polygon.
MultiPolygon polygons_from_rings(std::vector<FlaggedRing> rings);

// Rings closed, those of 3 points or fewer dropped, then nested by even-odd
// containment of each ring's first vertex, largest ring first. Above 5000
// rings each ring is its own polygon. None when no ring is left.
std::optional<Geometry> polygons_by_containment(std::vector<Ring> rings);

// A ring whose last point differs from its first gets its first point again.
void close_rings(std::vector<Ring>& rings);

}  // namespace tolvane::data::geometry
