// From a device-pixel point of a flat frame back to the map and to longitude
// and latitude: the inverse of the flat projection, with a pitched view's
// points above its horizon taken to a far limit instead of infinity.
#pragma once

#include <optional>
#include <utility>

#include "render/map/view.hpp"

namespace tolvane::map {
class MapProjection;
}

namespace tolvane::render {

// Map units of a logical-pixel point of the view.
std::pair<double, double> screen_to_map(const RenderView& v, double sx, double sy);

// None when the map point is not finite or the projection refuses it.
std::optional<std::pair<double, double>> screen_to_lon_lat(const RenderView& v, const map::MapProjection* projection,
                                                           double px, double py);

}  // namespace tolvane::render
