// The view as a longitude/latitude box: samples over the projected view
// extent are inverted one by one, so curved edges, rotation and tilt need no
// special case. A pole or a cut between samples may make the box a little small.
#include <algorithm>
#include <cmath>

#include "map/map_view_bounds.hpp"

#include "map/map.hpp"

namespace tolvane::map {

geom::Extent visible_lon_lat_bounds(const Map& m, double w, double h) {
  const geom::Extent e = m.camera.visible_extent(w, h);
  geom::Extent out;
  double dx = 0, dy = 0;
  if (e.min_x <= e.max_x && e.min_y <= e.max_y) {
    dx = e.max_x - e.min_x;
    dy = e.max_y - e.min_y;
  }
  for (int i = 0; i <= 8; ++i) {
    for (int j = 0; j <= 8; ++j) {
      const double x = e.min_x + i * dx * 0.125;
      const double y = e.min_y + j * dy * 0.125;
      auto ll = m.map_to_lon_lat(x, y);
      if (!ll || !std::isfinite(ll->first) || !std::isfinite(ll->second)) continue;
      out.min_x = std::min(out.min_x, ll->first);
      out.min_y = std::min(out.min_y, ll->second);
      out.max_x = std::max(out.max_x, ll->first);
      out.max_y = std::max(out.max_y, ll->second);
    }
  }
  return out;
}

}  // namespace tolvane::map
