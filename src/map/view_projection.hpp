// The map model's door to the view projection library: the projection object
// of a map's projection setting and the few operations the model needs of it.
// Until a library installs its operations, every map shows in Web Mercator
// (the built-in formulas below), which is also what a setting that does not
// build falls back to.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "data/geometry/geometry.hpp"
#include "map/view_records.hpp"

namespace tolvane::map {

class MapProjection;
using XY = std::array<double, 2>;

struct ProjectionOps {
  std::shared_ptr<const MapProjection> (*cached)(const ProjectionSetting&) = nullptr;
  std::optional<XY> (*project_checked)(const MapProjection&, double lon, double lat) = nullptr;
  std::optional<XY> (*forward)(const MapProjection&, double lon, double lat) = nullptr;
  std::optional<XY> (*inverse)(const MapProjection&, double x, double y) = nullptr;
  double (*scale_factor_at)(const MapProjection&, double x, double y) = nullptr;
  geom::Extent (*project_bbox)(const MapProjection&, const geom::Extent&) = nullptr;
  // Cuts at the projection's antimeridian, then projects every coordinate.
  std::optional<data::Geometry> (*split_for_view)(const data::Geometry&,
                                                  const MapProjection*) = nullptr;
};

// Installed once at start-up by the projection library.
void install_projection_ops(const ProjectionOps& ops);
const ProjectionOps& projection_ops();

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
// The geometry in view coordinates, cut at the projection's antimeridian first
// when a projection library is installed.
std::optional<data::Geometry> split_for_view(const data::Geometry& g, const MapProjection* proj);
}  // namespace view

}  // namespace tolvane::map
