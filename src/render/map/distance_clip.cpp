#include "render/map/distance_clip.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::render {

double haversine_metres(double lon1, double lat1, double lon2, double lat2) {
  constexpr double kRad = 0.017453292519943295;
  double p1 = lat1 * kRad, p2 = lat2 * kRad;
  double dlat = p2 - p1, dlon = (lon2 - lon1) * kRad;
  double a = std::sin(dlat / 2) * std::sin(dlat / 2) + std::cos(p1) * std::cos(p2) * std::sin(dlon / 2) * std::sin(dlon / 2);
  return 12742017.6 * std::asin(std::min(1.0, std::sqrt(a)));
}

void clip_by_distance(std::vector<uint8_t>& mask, const data::Dataset& table, const Horizon& h) {
  const auto& feats = table.features();
  for (size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    if (i >= feats.size() || !feats[i].geometry) {
      mask[i] = 0;
      continue;
    }
    geom::Extent b = data::geometry::bbox(*feats[i].geometry);
    if (!(b.min_x <= b.max_x && b.min_y <= b.max_y)) {
      mask[i] = 0;
      continue;
    }
    double lon = std::clamp(h.lon, b.min_x, b.max_x), lat = std::clamp(h.lat, b.min_y, b.max_y);
    mask[i] = h.reach >= haversine_metres(h.lon, h.lat, lon, lat);
  }
}

}  // namespace tolvane::render
