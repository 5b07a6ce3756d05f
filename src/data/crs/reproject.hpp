// Moving boxes and geometries between a data set's own coordinate system and
// longitude/latitude, and the names web services give coordinate systems.
// Box walks cost a fixed number of point transformations whatever the size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/crs/projection.hpp"
#include "data/geometry/geometry.hpp"
#include "geom/extent.hpp"

namespace tolvane::data::crs {

// A reader's source system; no projection means lon/lat passes unchanged.
struct CrsTransform {
  Crs crs;
  std::optional<Projection> projection;
};

// Never fails: an unusable system becomes a note and longitude/latitude.
CrsTransform source_transform(const Crs& crs, std::vector<std::string>& notes);

geom::Extent transform_extent(const CrsTransform& t, const geom::Extent& box);
geom::Extent project_lon_lat_extent(const CrsTransform& t, const geom::Extent& box);
// None when any coordinate does not come back.
std::optional<Geometry> transform_geometry(const CrsTransform& t, Geometry geometry);
std::optional<geom::Extent> project_bbox(const Projection& p, const geom::Extent& box);

bool axes_look_swapped(const geom::Extent& box, const std::optional<geom::Extent>& expected, bool default_answer);
std::optional<std::pair<double, double>> overlap_in_both_axis_orders(double x, double y, double width, double height,
                                                                      const std::optional<geom::Extent>& expected);

std::optional<uint32_t> epsg_code_from_name(std::string_view name);
bool is_crs84_name(std::string_view name);

}  // namespace tolvane::data::crs
