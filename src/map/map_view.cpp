// The map's view: conversions between longitude/latitude and map units, the
// ground scale (with the planetary body's size), setting a scale and
// switching projection while keeping place and ground scale.
#include <algorithm>
#include <cmath>

#include "geom/planet.hpp"
#include "map/map.hpp"
#include "map/view_projection.hpp"

namespace tolvane::map {
namespace {

std::pair<double, double> to_lon_lat_or_zero(const MapProjection* proj, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return {0, 0};
  if (proj) return proj->inverse(x, y).value_or(XY{0, 0});
  auto ll = web_mercator::inverse(x, y);
  if (!std::isfinite(ll.first) || !std::isfinite(ll.second)) return {0, 0};
  return ll;
}

double factor_at(const MapProjection* proj, double x, double y) {
  if (proj) return proj->scale_factor_at(x, y);
  return web_mercator::ground_factor(y);
}

std::array<double, 2> place(const MapProjection* proj, std::pair<double, double> ll) {
  XY xy{0, 0};
  if (proj) {
    if (auto p = proj->project_checked(ll.first, ll.second)) xy = *p;
    else if (auto o = proj->forward(0, 0)) xy = *o;
  } else {
    xy = std::isfinite(ll.first) && std::isfinite(ll.second) ? web_mercator::forward(ll.first, ll.second)
                                                               : web_mercator::forward(0, 0);
  }
  return {xy.first, xy.second};
}

}  // namespace

std::pair<double, double> Map::center_lon_lat() const {
  auto proj = cached_projection(projection);
  return to_lon_lat_or_zero(proj.get(), camera.center[0], camera.center[1]);
}

std::optional<std::pair<double, double>> Map::map_to_lon_lat(double x, double y) const {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  if (auto proj = cached_projection(projection)) return proj->inverse(x, y);
  return web_mercator::inverse(x, y);
}

std::optional<std::pair<double, double>> Map::lon_lat_to_map(double lon, double lat) const {
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  if (auto proj = cached_projection(projection)) return proj->project_checked(lon, lat);
  return web_mercator::forward(lon, lat);
}

double Map::ground_scale_at(double x, double y) const {
  auto proj = cached_projection(projection);
  double base = factor_at(proj.get(), x, y);
  const auto& b = geom::planet::by_name(body);
  if (b.name == "earth") return base;
  double minor = b.inverse_flattening > 0 ? b.radius * (1 - 1 / b.inverse_flattening) : b.radius;
  return base * ((minor + 2 * b.radius) / 3) / 6371008.8;
}

void Map::set_scale(double scale) {
  if (!(std::isfinite(scale) && scale > 0)) return;
  double g = ground_scale_at(camera.center[0], camera.center[1]);
  camera.res = scale * 0.00028 / std::max(g, 1e-9);
  normalize_camera();
}

void Map::normalize_camera(Camera& c) const {
  if (projection.kind == ProjectionSetting::Kind::Globe)
    c.normalize_on_globe();
  else
    c.normalize();
}

void Map::set_projection(ProjectionSetting setting) {
  auto old = cached_projection(projection);
  auto centre = to_lon_lat_or_zero(old.get(), camera.center[0], camera.center[1]);
  double c = factor_at(old.get(), camera.center[0], camera.center[1]);
  const std::vector<BookmarkGround> noted = bookmarks_to_lon_lat(bookmarks, old.get());
  projection = std::move(setting);
  auto now = cached_projection(projection);
  camera.center = place(now.get(), centre);
  double f = factor_at(now.get(), camera.center[0], camera.center[1]);
  camera.res = camera.res * c / std::max(f, 1e-9);
  normalize_camera();
  for (size_t i = 0; i < bookmarks.size(); ++i) {
    auto& cam = bookmarks[i].camera;
    cam.center = place(now.get(), noted[i].lon_lat);
    cam.res = noted[i].ground_res / std::max(factor_at(now.get(), cam.center[0], cam.center[1]), 1e-9);
    normalize_camera(cam);
  }
}

}  // namespace tolvane::map
