#include "analysis/planar/simplify.hpp"

#include <geos_c.h>

#include <algorithm>
#include <cmath>

#include "analysis/planar/geos.hpp"
#include "data/geometry/helpers.hpp"

namespace tolvane::analysis::planar {

data::Geometry simplify_geometry(const data::Geometry& g, double tolerance_m) {
  if (std::holds_alternative<data::Point>(g) || std::holds_alternative<data::MultiPoint>(g)) return g;
  // Mercator stretches lengths by 1 / cos(latitude): the tolerance follows.
  double lat = 0;
  if (auto p = data::geometry::representative_point(g); p && std::isfinite(p->y)) lat = p->y;
  lat = std::clamp(lat, -85.0, 85.0);
  double scale = std::max(std::cos(lat * 0.017453292519943295), 0.01);
  auto planar_g = to_mercator_geo(g);
  GeomPtr thin(GEOSSimplify_r(context(), planar_g.get(), tolerance_m / scale));
  if (!thin || is_empty(thin.get())) return g;
  auto back = std::holds_alternative<data::MultiLineString>(g) ? from_mercator_lines(thin.get())
                                                               : from_mercator_multipolygon(thin.get());
  return back ? std::move(*back) : g;
}

}  // namespace tolvane::analysis::planar
