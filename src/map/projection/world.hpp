// Five world projections computed by the program's own formulas on the unit
// sphere: Robinson, Equal Earth, Natural Earth, Winkel Tripel, Eckert IV.
// The codes are stored by view projections and must not change.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace tolvane::map {

enum class WorldProjection : uint8_t { Robinson = 0, EqualEarth = 1, NaturalEarth = 2, WinkelTripel = 3, EckertIV = 4 };

namespace projection {
// λ from the central meridian and φ in radians; unit-sphere x, y.
std::pair<double, double> world_forward(WorldProjection p, double lambda, double phi);
// Metres to degrees by Newton's method; the longitude wrapped into [-180, 180).
std::optional<std::pair<double, double>> world_inverse(WorldProjection p, double cm, double radius, double x,
                                                       double y);
}  // namespace projection
}  // namespace tolvane::map
