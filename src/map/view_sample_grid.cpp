#include "map/view_sample_grid.hpp"

#include <algorithm>
#include <cmath>

#include "data/crs/projection.hpp"

namespace tolvane::map::url_template {

ViewSamples sample_view_grid(double min_x, double min_y, double max_x, double max_y,
                             const data::crs::Projection& source, const LonLatFilter& keep) {
  ViewSamples out;
  out.samples.reserve(289);
  for (int r = 0; r <= 16; ++r) {
    for (int c = 0; c <= 16; ++c) {
      const double y = max_y - (r * (max_y - min_y)) / 16;
      const double x = min_x + (c * (max_x - min_x)) / 16;
      const double lon = (x / 6378137) * 57.29577951308232;
      const double lat = (2 * std::atan(std::exp(y / 6378137)) - 1.5707963267948966) * 57.29577951308232;
      std::optional<std::pair<double, double>> sample;
      if (keep(lon, lat)) {
        auto p = source.forward(lon, lat);
        if (p && std::isfinite(p->first) && std::isfinite(p->second)) {
          sample = *p;
          out.min = {std::min(out.min.first, p->first), std::min(out.min.second, p->second)};
          out.max = {std::max(out.max.first, p->first), std::max(out.max.second, p->second)};
        }
      }
      out.samples.push_back(sample);
    }
  }
  return out;
}

bool near_source_bounds(const std::optional<std::array<double, 4>>& bounds, double lon, double lat) {
  if (!bounds) return true;
  const auto& b = *bounds;
  const double mx = (b[2] - b[0]) * 0.05 + 0.01, my = (b[3] - b[1]) * 0.05 + 0.01;
  return b[0] - mx <= lon && lon <= b[2] + mx && b[1] - my <= lat && lat <= b[3] + my;
}

}  // namespace tolvane::map::url_template
