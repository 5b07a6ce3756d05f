// Footprints of 3D shapes seen from above: the faces that face up (not walls,
// not slivers) united, else the convex outline of the points. Shared by the
// CityJSON reader and the File Geodatabase reader's multipatches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::data::footprint {

using P3 = std::array<double, 3>;
using Ring3 = std::vector<P3>;
using Face = std::vector<Ring3>;  // the first ring the exterior, the others holes

enum class How : uint8_t {
  NoFacesFromAbove = 0,  // outline, as no face is seen from above
  NotMerged = 1,         // outline, as the faces couldn't be merged
  Merged = 2,            // the faces united, or nothing drawn
};

struct Result {
  std::optional<MultiPolygon> polygon;
  How how = How::Merged;
};

// The plan polygon of one face, or none for a face too steep (a wall) or too
// thin for the outline's scale.
std::optional<Polygon> face_polygon(const Face& face, double scale);

// `budget` is the caller's shared union work budget, decreased by each union.
Result from_faces(const std::vector<Face>& faces, bool over_cap, const std::vector<const std::vector<P3>*>& points,
                  uint64_t& budget);

// Convex hull in plan as a closed ring; none with fewer than three points or no area.
std::optional<Ring> convex_hull(std::vector<Point> points);

}  // namespace tolvane::data::footprint
