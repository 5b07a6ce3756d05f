#include "map/camera.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/planet.hpp"
#include "map/projection/map_projection.hpp"

namespace tolvane::map {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kRad = 57.29577951308232;
constexpr double kR = 6378137;
constexpr double kMaxLat = 85.05112878;
constexpr double kMaxX = 30056262.514183864;
constexpr double kMaxY = 20037508.342789244;
constexpr double kMinRes = 0.0001;
constexpr double kMaxRes = 160000;

double normal_bearing(double b) {
  if (!std::isfinite(b)) return 0;
  double r = std::fmod(b, 360.0);
  if (r < 0) r += 360;
  if (r > 180) r -= 360;
  return r;
}

double normal_pitch(double p) { return std::isfinite(p) && p >= 1e-6 ? std::min(p, 85.0) : 0.0; }

double normal_res(double r) {
  if (!std::isfinite(r)) r = 30000;
  return std::clamp(r, kMinRes, kMaxRes);
}

std::array<double, 2> normal_center(std::array<double, 2> c) {
  if (!std::isfinite(c[0]) || !std::isfinite(c[1])) c = {0, 0};
  return {std::clamp(c[0], -kMaxX, kMaxX), std::clamp(c[1], -kMaxY, kMaxY)};
}

struct Rotation {
  double cos_b = 1, sin_b = 0;
};

Rotation rotation(double bearing) {
  if (bearing == 0 || !std::isfinite(bearing)) return {};
  return {std::cos(bearing * kDeg), std::sin(bearing * kDeg)};
}

struct Perspective {
  bool pitched = false;
  double theta = 0, f = 0, hw = 0, hh = 0;
};

Perspective perspective(double pitch, double w, double h) {
  Perspective p;
  p.hw = w / 2;
  p.hh = h / 2;
  p.pitched = std::isfinite(pitch) && pitch >= 1e-6 && std::isfinite(h) && h >= 0;
  p.theta = std::min(pitch, 85.0) * kDeg;
  p.f = p.hh / (1.0 / 3.0);
  return p;
}

struct Ground {
  double gx, gy;
  bool beyond = false;  // the screen row lay beyond the far limit
};

// Screen offset to ground offset for a pitched view, with the far limit.
Ground back_mapping(const Perspective& p, double sx, double sy) {
  if (!p.pitched) return {sx, sy};
  double s = std::sin(p.theta), c = std::cos(p.theta);
  double I = p.f * c + sy * s;
  double gy = p.f * sy / I;
  double D = p.f - gy * s;
  if (I <= 0 || D > 16 * p.f || !std::isfinite(gy)) {
    if (s <= 0) return {sx, -p.hh, true};
    return {16 * sx, -15 * p.f / s, true};
  }
  return {sx * D / p.f, gy};
}

std::pair<double, double> ground_to_map(const Camera& cam, double gx, double gy) {
  Rotation r = rotation(cam.bearing);
  return {cam.center[0] + (gx * r.cos_b - gy * r.sin_b) * cam.res,
          cam.center[1] - (gy * r.cos_b + gx * r.sin_b) * cam.res};
}

std::pair<double, double> map_to_ground(const Camera& cam, double x, double y) {
  Rotation r = rotation(cam.bearing);
  double dx = x - cam.center[0], dy = cam.center[1] - y;
  return {(dx * r.cos_b + dy * r.sin_b) / cam.res, (dy * r.cos_b - dx * r.sin_b) / cam.res};
}

std::optional<std::pair<double, double>> mercator(double lon, double lat) {
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  double phi = std::clamp(lat, -kMaxLat, kMaxLat);
  return std::pair{kR * lon * kDeg, kR * std::log(std::tan(0.7853981633974483 + phi * kDeg / 2))};
}

}  // namespace

void Camera::normalize() {
  bearing = normal_bearing(bearing);
  pitch = normal_pitch(pitch);
  res = normal_res(res);
  center = normal_center(center);
}

namespace {
// cos of the latitude the globe camera looks at (clamped to ±89 degrees as it is).
double globe_cos(const std::array<double, 2>& center) {
  double lat = (2 * std::atan(std::exp(center[1] / kR)) - 1.5707963267948966) * kRad;
  return std::cos(std::clamp(lat, -89.0, 89.0) * kDeg);
}
}  // namespace

void Camera::normalize_on_globe() {
  double r = std::isfinite(res) ? res : 30000;
  normalize();
  double c = globe_cos(center);
  res = std::clamp(r, kMinRes / c, kMaxRes / c);
}

double Camera::max_res_on_globe() const { return kMaxRes / globe_cos(normal_center(center)); }

std::pair<double, double> Camera::map_to_screen(double x, double y, double w, double h) const {
  auto [gx, gy] = map_to_ground(*this, x, y);
  Perspective p = perspective(pitch, w, h);
  if (!p.pitched) return {p.hw + gx, p.hh + gy};
  double D = std::max(p.f - gy * std::sin(p.theta), 0.05 * p.f);
  return {p.hw + p.f * gx / D, p.hh + p.f * std::cos(p.theta) * gy / D};
}

std::optional<std::pair<double, double>> Camera::map_to_screen_checked(double x, double y, double w,
                                                                       double h) const {
  Perspective p = perspective(pitch, w, h);
  if (p.pitched) {
    auto [gx, gy] = map_to_ground(*this, x, y);
    (void)gx;
    double D = p.f - gy * std::sin(p.theta);
    if (!(D > 0.05 * p.f)) return std::nullopt;
  }
  return map_to_screen(x, y, w, h);
}

std::pair<double, double> Camera::screen_to_map(double px, double py, double w, double h) const {
  Perspective p = perspective(pitch, w, h);
  Ground g = back_mapping(p, px - p.hw, py - p.hh);
  return ground_to_map(*this, g.gx, g.gy);
}

geom::Extent Camera::visible_extent(double w, double h) const {
  Perspective p = perspective(pitch, w, h);
  if (!p.pitched) {
    Rotation r = rotation(bearing);
    double c = std::fabs(r.cos_b), s = std::fabs(r.sin_b);
    double half_w = res * (w * c + h * s) / 2, half_h = res * (w * s + h * c) / 2;
    return {center[0] - half_w, center[1] - half_h, center[0] + half_w, center[1] + half_h};
  }
  geom::Extent box = geom::Extent::empty();
  for (double sx : {-p.hw, p.hw}) {
    for (double sy : {-p.hh, p.hh}) {
      Ground g = back_mapping(p, sx, sy);
      auto [x, y] = ground_to_map(*this, g.gx, g.gy);
      if (std::isfinite(x) && std::isfinite(y)) box.expand(x, y);
    }
  }
  return box;
}

bool Camera::set_bearing(double b) {
  bool finite = std::isfinite(center[0]) && std::isfinite(center[1]);
  bearing = b;
  normalize();
  return finite;
}

bool Camera::set_pitch(double p) {
  bool finite = std::isfinite(center[0]) && std::isfinite(center[1]);
  pitch = p;
  normalize();
  return finite;
}

bool Camera::fit_box(const geom::Extent& box, double w, double h) {
  Rotation r = rotation(bearing);
  double c = std::fabs(r.cos_b), s = std::fabs(r.sin_b);
  double bw = box.max_x - box.min_x, bh = box.max_y - box.min_y;
  if (box.min_x > box.max_x) bw = bh = 0;
  if (box.min_y > box.max_y) bw = bh = 0;
  double across = c * bw + s * bh, up = s * bw + c * bh;
  double a = across / w, b = up / h;
  double resolution = std::isnan(b) ? a : std::max(a, b);
  resolution = std::max(resolution, 0.0002);
  if (resolution == std::numeric_limits<double>::infinity()) resolution = 30000;
  res = normal_res(std::min(resolution, kMaxRes));
  double cx = (box.min_x + box.max_x) / 2, cy = (box.min_y + box.max_y) / 2;
  bool finite = std::isfinite(cx) && std::isfinite(cy);
  center = normal_center({cx, cy});
  bearing = normal_bearing(bearing);
  pitch = normal_pitch(pitch);
  return finite;
}

void Camera::fit_lon_lat_box(const geom::Extent& box, double w, double h) {
  if (!(box.min_x <= box.max_x) || !(box.min_y <= box.max_y) || !(w > 1) || !(h > 1)) return;
  double bw = box.max_x - box.min_x, bh = box.max_y - box.min_y;
  double smallest = bw > 0 ? 1e-6 : (bh > 0 ? 1e-6 : 0.02);
  double px = std::max(bw * 0.06, smallest), py = std::max(bh * 0.06, smallest);
  geom::Extent padded{box.min_x - px, box.min_y - py, box.max_x + px, box.max_y + py};
  if (!padded.is_valid()) return;
  auto y0 = mercator(0, padded.min_y), y1 = mercator(0, padded.max_y);
  double x0 = kR * padded.min_x * kDeg, x1 = kR * padded.max_x * kDeg;
  if (std::isfinite(padded.min_x) && std::isfinite(padded.max_x) && padded.max_x - padded.min_x >= 360) {
    x0 = -kMaxY;
    x1 = kMaxY;
  }
  geom::Extent merc{std::min(x0, x1), std::min(y0 ? y0->second : NAN, y1 ? y1->second : NAN), std::max(x0, x1),
                    std::max(y0 ? y0->second : NAN, y1 ? y1->second : NAN)};
  fit_box(merc, w, h);
}

void Camera::pan_pixels(double dx, double dy) {
  if (std::isfinite(pitch) && pitch >= 1e-6) dy /= std::max(std::cos(std::min(pitch, 85.0) * kDeg), 0.05);
  Rotation r = rotation(bearing);
  center[0] -= (dx * r.cos_b - dy * r.sin_b) * res;
  center[1] += (dy * r.cos_b + dx * r.sin_b) * res;
  normalize();
}

void Camera::zoom_about(double factor, double px, double py, double w, double h) {
  if (!std::isfinite(factor) || !(factor > 0)) return;
  Perspective p = perspective(pitch, w, h);
  double sx = px - p.hw, sy = py - p.hh;
  Ground anchor = back_mapping(p, sx, sy);
  bool at_centre = anchor.beyond;
  if (at_centre) anchor = {0, 0};
  double new_res = normal_res(res / factor);
  Perspective q = perspective(normal_pitch(pitch), w, h);
  Ground moved = at_centre ? Ground{0, 0} : back_mapping(q, sx, sy);
  if (moved.beyond) moved = {0, 0};
  Rotation r = rotation(bearing);
  auto rotate = [&](const Ground& g) {
    return std::pair{g.gx * r.cos_b - g.gy * r.sin_b, -(g.gy * r.cos_b + g.gx * r.sin_b)};
  };
  auto [ax, ay] = rotate(anchor);
  auto [mx, my] = rotate(moved);
  center[0] = center[0] + ax * res - mx * new_res;
  center[1] = center[1] + ay * res - my * new_res;
  res = new_res;
  normalize();
}

Camera Camera::from_view(const MapAccess& map, double lon, double lat, double scale, double bearing, double pitch) {
  Camera cam;
  cam.bearing = normal_bearing(bearing);
  std::optional<std::pair<double, double>> point;
  if (map.lon_lat_to_map) point = map.lon_lat_to_map(lon, lat);
  std::pair<double, double> pt = point.value_or(std::pair{map.current_center[0], map.current_center[1]});
  double k = map.ground_scale_at ? map.ground_scale_at(pt.first, pt.second) : 1.0;
  double r = scale * 0.0002645833333333333 / std::max(k, 1e-9);
  cam.res = normal_res(r);
  cam.center = normal_center({pt.first, pt.second});
  cam.pitch = normal_pitch(pitch);
  return cam;
}

std::optional<FrameView> frame_view_for_box(const MapProjection* projection, std::string_view body,
                                            const geom::Extent& box, double width_mm, double height_mm) {
  if (!(box.min_x <= box.max_x) || !(box.min_y <= box.max_y) || !(width_mm > 0) || !(height_mm > 0)) {
    return std::nullopt;
  }
  geom::Extent projected = geom::Extent::empty();
  double mid_lon = (box.min_x + box.max_x) / 2, mid_lat = (box.min_y + box.max_y) / 2;
  for (auto [lon, lat] : {std::pair{box.min_x, box.min_y}, {box.max_x, box.min_y}, {box.min_x, box.max_y},
                          {box.max_x, box.max_y}, {mid_lon, mid_lat}}) {
    auto r = projection ? projection->project_checked(lon, lat) : mercator(lon, lat);
    if (r && std::isfinite(r->first) && std::isfinite(r->second)) projected.expand(r->first, r->second);
  }
  if (!projected.is_valid()) return std::nullopt;
  double mx = (projected.min_x + projected.max_x) / 2, my = (projected.min_y + projected.max_y) / 2;
  std::optional<std::pair<double, double>> centre;
  if (projection) {
    centre = projection->inverse(mx, my);
  } else {
    centre = std::pair{mx / kR * kRad, (2 * std::atan(std::exp(my / kR)) - 1.5707963267948966) * kRad};
  }
  if (!centre || !std::isfinite(centre->first) || !std::isfinite(centre->second)) return std::nullopt;
  double k = projection ? projection->scale_factor_at(mx, my) : std::max(std::cos(centre->second * kDeg), 0.01);
  const geom::planet::Body& b = geom::planet::by_name(body);
  if (b.name != "earth") {
    double minor = b.inverse_flattening > 0 ? b.radius * (1 - 1 / b.inverse_flattening) : b.radius;
    k *= (2 * b.radius + minor) / 3 / 6371008.8;
  }
  k = std::max(k, 1e-9);
  double pw = projected.max_x - projected.min_x, ph = projected.max_y - projected.min_y;
  double smallest = (pw > 0 || ph > 0) ? 0.001 : 1.0;
  double sx = std::max(pw * k, smallest) * 1.1 / (width_mm / 1000);
  double sy = std::max(ph * k, smallest) * 1.1 / (height_mm / 1000);
  double scale = std::clamp(std::max(sx, sy), 0.5, 1e10);
  return FrameView{centre->first, centre->second, scale};
}

}  // namespace tolvane::map
