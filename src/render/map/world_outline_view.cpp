#include "render/map/world_outline_view.hpp"

#include <cmath>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "map/antimeridian/split.hpp"
#include "map/projection/map_projection.hpp"
#include "map/projection/valid_area_clip.hpp"
#include "render/map/basemap.hpp"
#include "render/map/screen_clip.hpp"
#include "render/world_outline.hpp"

namespace tolvane::render {

namespace {

data::Geometry seam_ready(const data::Geometry& g) {
  const auto* mp = std::get_if<data::MultiPolygon>(&g);
  if (!mp) return g;
  data::MultiPolygon out;
  out.polygons.reserve(mp->polygons.size());
  for (const data::Polygon& poly : mp->polygons) {
    data::Polygon p;
    p.reserve(poly.size());
    for (const data::Ring& r : poly) p.push_back(continuous_ring(r));
    out.polygons.push_back(std::move(p));
  }
  return out;
}

}  // namespace

data::Ring continuous_ring(const data::Ring& ring) { return map::projection::continuous_longitudes(ring, true); }

std::shared_ptr<const OutlineList> mercator_world_outline() {
  static std::once_flag once;
  static std::shared_ptr<const OutlineList> list;
  std::call_once(once, [] {
    auto out = std::make_shared<OutlineList>();
    const auto& lonlat = world_outline_lon_lat();
    out->reserve(lonlat.size());
    auto no_margin = [](double) { return 0.0; };
    for (const data::Geometry& g : lonlat)
      out->push_back(to_web_mercator(map::antimeridian::split_geometry(seam_ready(g), 0, no_margin)));
    list = std::move(out);
  });
  return list;
}

std::shared_ptr<const OutlineList> projected_world_outline(const std::string& projection_id,
                                                           const map::MapProjection* projection) {
  thread_local std::unordered_map<std::string, std::shared_ptr<const OutlineList>> table;
  std::string key = fmt::format("{}:{}", worldview_name(current_worldview()), projection_id);
  if (auto it = table.find(key); it != table.end()) return it->second;
  const auto& lonlat = world_outline_lon_lat();
  auto list = std::make_shared<OutlineList>();
  list->reserve(lonlat.size());
  for (const data::Geometry& g : lonlat)
    list->push_back(map::MapProjection::split_for_view(projection, seam_ready(g)));
  table.emplace(key, list);
  return list;
}

}  // namespace tolvane::render
