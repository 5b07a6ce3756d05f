// A distance in metres as the short text users read: a unit chosen by size
// ("< 0.1 mm", "4 mm", "50 cm", "12 m", "1.2 km", "100 km"), "—" when not finite.
#pragma once

#include <string>

namespace tolvane::geom {

std::string format_distance(double metres);

}  // namespace tolvane::geom
