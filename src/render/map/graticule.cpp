#include "map/projection/map_projection.hpp"
#include "render/map/graticule.hpp"

#include "render/map/screen_clip.hpp"

namespace tolvane::render {

double graticule_spacing(double r) {
  if (r > 8000) return 30;
  if (r > 2000) return 15;
  if (r > 400) return 5;
  return 1;
}

std::vector<data::Line> graticule_lines(double resolution, bool globe) {
  double s = graticule_spacing(resolution);
  double lat0 = globe ? -90 : -85, lat1 = globe ? 90 : 85;
  std::vector<data::Line> out;
  for (int k = 0;; ++k) {
    double lon = -180 + k * s;
    if (lon > 180) break;
    data::Line l;
    l.reserve(37);
    for (int i = 0; i <= 36; ++i) l.push_back({lon, lat0 + i * (lat1 - lat0) / 36});
    out.push_back(std::move(l));
  }
  for (int k = 1;; ++k) {
    double lat = -90 + k * s;
    if (lat >= 90) break;
    data::Line l;
    l.reserve(73);
    for (int i = 0; i <= 72; ++i) l.push_back({-180.0 + 5 * i, lat});
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<data::Line> graticule_in_view(double resolution, const map::MapProjection* projection) {
  std::vector<data::Line> lines = graticule_lines(resolution, false);
  if (!projection) {
    for (data::Line& l : lines)
      for (data::Point& p : l) p = lon_lat_to_mercator(p.x, p.y);
    return lines;
  }
  std::vector<data::Line> out;
  for (const data::Line& l : lines) {
    auto g = map::MapProjection::split_for_view(projection, data::MultiLineString{{l}});
    if (auto* ml = std::get_if<data::MultiLineString>(&g))
      for (auto& part : ml->lines) out.push_back(std::move(part));
  }
  return out;
}

}  // namespace tolvane::render
