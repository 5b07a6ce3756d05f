// The map's view: conversions between longitude/latitude and map units, the
// ground scale (with the planetary body's size), setting a scale and
// switching projection while keeping place and ground scale.
#include <algorithm>
#include <cmath>

#include "data/text.hpp"
#include "map/map.hpp"
#include "map/view_projection.hpp"

namespace tolvane::map {
namespace {

struct Body {
  std::string_view name, display;
  double a, f;
};

constexpr Body kBodies[] = {
    {"earth", "Earth", 6378137, 298.257223563}, {"moon", "Moon", 1737400, 0},
    {"mars", "Mars", 3396190, 169.894447},      {"callisto", "Callisto", 2410300, 0},
    {"charon", "Charon", 606000, 0},            {"europa", "Europa", 1560800, 0},
    {"ganymede", "Ganymede", 2631200, 0},       {"io", "Io", 1821600, 0},
    {"mercury", "Mercury", 2439400, 0},         {"pluto", "Pluto", 1188300, 0},
    {"titan", "Titan", 2574730, 0},             {"venus", "Venus", 6051800, 0}};

const Body& body_by_name(std::string_view s) {
  s = data::text::trim(s);
  if (s.size() <= 15)
    for (const auto& b : kBodies)
      if (data::text::iequals_ascii(s, b.name) || data::text::iequals_ascii(s, b.display)) return b;
  return kBodies[0];
}

std::pair<double, double> to_lon_lat_or_zero(const MapProjection* proj, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return {0, 0};
  if (proj) {
    const auto& ops = projection_ops();
    if (ops.inverse)
      if (auto ll = ops.inverse(*proj, x, y)) return {(*ll)[0], (*ll)[1]};
    return {0, 0};
  }
  auto ll = web_mercator::inverse(x, y);
  if (!std::isfinite(ll[0]) || !std::isfinite(ll[1])) return {0, 0};
  return {ll[0], ll[1]};
}

double factor_at(const MapProjection* proj, double x, double y) {
  if (proj && projection_ops().scale_factor_at) return projection_ops().scale_factor_at(*proj, x, y);
  return web_mercator::ground_factor(y);
}

std::array<double, 2> place(const MapProjection* proj, std::pair<double, double> ll) {
  if (proj) {
    const auto& ops = projection_ops();
    if (ops.project_checked)
      if (auto xy = ops.project_checked(*proj, ll.first, ll.second)) return *xy;
    if (ops.forward)
      if (auto xy = ops.forward(*proj, 0, 0)) return *xy;
    return {0, 0};
  }
  if (std::isfinite(ll.first) && std::isfinite(ll.second)) return web_mercator::forward(ll.first, ll.second);
  return web_mercator::forward(0, 0);
}

}  // namespace

std::pair<double, double> Map::center_lon_lat() const {
  auto proj = cached_projection(projection);
  return to_lon_lat_or_zero(proj.get(), camera.center[0], camera.center[1]);
}

std::optional<std::pair<double, double>> Map::map_to_lon_lat(double x, double y) const {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  if (auto proj = cached_projection(projection)) {
    const auto& ops = projection_ops();
    if (!ops.inverse) return std::nullopt;
    auto ll = ops.inverse(*proj, x, y);
    if (!ll) return std::nullopt;
    return std::pair{(*ll)[0], (*ll)[1]};
  }
  auto ll = web_mercator::inverse(x, y);
  return std::pair{ll[0], ll[1]};
}

std::optional<std::pair<double, double>> Map::lon_lat_to_map(double lon, double lat) const {
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  if (auto proj = cached_projection(projection)) {
    const auto& ops = projection_ops();
    if (!ops.project_checked) return std::nullopt;
    auto xy = ops.project_checked(*proj, lon, lat);
    if (!xy) return std::nullopt;
    return std::pair{(*xy)[0], (*xy)[1]};
  }
  auto xy = web_mercator::forward(lon, lat);
  return std::pair{xy[0], xy[1]};
}

double Map::ground_scale_at(double x, double y) const {
  auto proj = cached_projection(projection);
  double base = factor_at(proj.get(), x, y);
  const Body& b = body_by_name(body);
  if (b.name == "earth") return base;
  double minor = b.f > 0 ? b.a * (1 - 1 / b.f) : b.a;
  return base * ((minor + 2 * b.a) / 3) / 6371008.8;
}

void Map::set_scale(double scale) {
  if (!(std::isfinite(scale) && scale > 0)) return;
  double g = ground_scale_at(camera.center[0], camera.center[1]);
  camera.res = scale * 0.00028 / std::max(g, 1e-9);
  normalize_camera(camera);
}

void Map::set_projection(ProjectionSetting setting) {
  auto old = cached_projection(projection);
  auto centre = to_lon_lat_or_zero(old.get(), camera.center[0], camera.center[1]);
  double c = factor_at(old.get(), camera.center[0], camera.center[1]);
  struct Noted {
    std::pair<double, double> ll;
    double ground_res;
  };
  std::vector<Noted> noted;
  for (const auto& b : bookmarks) {
    auto ll = to_lon_lat_or_zero(old.get(), b.camera.center[0], b.camera.center[1]);
    noted.push_back({ll, b.camera.res * factor_at(old.get(), b.camera.center[0], b.camera.center[1])});
  }
  projection = std::move(setting);
  auto now = cached_projection(projection);
  camera.center = place(now.get(), centre);
  double f = factor_at(now.get(), camera.center[0], camera.center[1]);
  camera.res = camera.res * c / std::max(f, 1e-9);
  normalize_camera(camera);
  for (size_t i = 0; i < bookmarks.size(); ++i) {
    auto& cam = bookmarks[i].camera;
    cam.center = place(now.get(), noted[i].ll);
    cam.res = noted[i].ground_res / std::max(factor_at(now.get(), cam.center[0], cam.center[1]), 1e-9);
    normalize_camera(cam);
  }
}

}  // namespace tolvane::map
