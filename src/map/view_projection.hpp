// The map model's door to its view projection: the projection object of a
// map's projection setting and the conversions the model and the renderer
// need of it. Web Mercator (spherical, R = 6378137) is the built-in view, and
// also what a setting that does not build falls back to.
#pragma once

#include <memory>
#include <optional>

#include "data/geometry/geometry.hpp"
#include "map/projection/map_projection.hpp"
#include "map/view_records.hpp"

namespace tolvane::map {

// None for WebMercator, Globe and a text that does not build.
std::shared_ptr<const MapProjection> cached_projection(const ProjectionSetting& p);

namespace web_mercator {
inline constexpr double kMaxLat = 85.05112878;
XY forward(double lon, double lat);
XY inverse(double x, double y);
// max(|cos(lat)|, 0.01) at map y; NaN gives 0.01.
double ground_factor(double y);
}  // namespace web_mercator

namespace view {
// Every coordinate through the map projection (checked) or Web Mercator; a
// coordinate that fails becomes (NaN, NaN). Kind and structure are kept.
data::Geometry project_geometry(const data::Geometry& g, const MapProjection* proj);
// The geometry in view coordinates, cut at the projection's wrap seam first
// when the projection shows the whole world (Web Mercator: at 180 degrees).
std::optional<data::Geometry> split_for_view(const data::Geometry& g, const MapProjection* proj);
}  // namespace view

}  // namespace tolvane::map
