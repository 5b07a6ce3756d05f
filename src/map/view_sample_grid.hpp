// A 17 x 17 grid of points over a Web Mercator view taken into the system a
// raster source is requested in: the planner of reprojected picture requests
// asks for the box of the samples.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tolvane::data::crs {
class Projection;
}

namespace tolvane::map::url_template {

struct ViewSamples {
  std::vector<std::optional<std::pair<double, double>>> samples;  // 289, row after row from the top left
  std::pair<double, double> min{1.7976931348623157e308, 1.7976931348623157e308};
  std::pair<double, double> max{-1.7976931348623157e308, -1.7976931348623157e308};
};

using LonLatFilter = std::function<bool(double lon, double lat)>;

// Each grid point back to lon/lat, kept when `keep` takes it, then projected.
ViewSamples sample_view_grid(double min_x, double min_y, double max_x, double max_y,
                             const data::crs::Projection& source, const LonLatFilter& keep);

// Within the source's bounds (west, south, east, north) and a margin of 5 % of
// their size plus a hundredth of a degree; every point without bounds.
bool near_source_bounds(const std::optional<std::array<double, 4>>& bounds, double lon, double lat);

}  // namespace tolvane::map::url_template
