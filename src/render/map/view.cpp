#include "render/map/view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "map/globe_camera.hpp"

namespace tolvane::render {

namespace {
constexpr double kDegToRad = 0.017453292519943295;

uint32_t device_side(double logical, double ratio) {
  double d = std::round(logical * ratio);
  if (!(d >= 1)) d = 1;  // NaN and small sizes alike
  if (d > kMaxCanvasSide) d = kMaxCanvasSide;
  return static_cast<uint32_t>(d);
}
}  // namespace

std::optional<Tilt> view_tilt(const RenderView& v) {
  if (v.globe || !std::isfinite(v.pitch) || v.pitch < 1e-6 || !std::isfinite(v.height) || !(v.height > 0))
    return std::nullopt;
  return Tilt{(v.height / 2) / 0.3333333333333333, std::min(v.pitch, 85.0) * kDegToRad};
}

bool is_plain_view(const RenderView& v) { return !v.globe && !view_tilt(v); }

std::pair<double, double> project_flat(const RenderView& v, double x, double y) {
  if (v.globe) {
    constexpr double kR = 6378137.0;
    double lon = x / kR / kDegToRad;
    double lat = (2 * std::atan(std::exp(y / kR)) - std::numbers::pi / 2) / kDegToRad;
    if (auto s = map::globe::lon_lat_to_screen(*v.globe, lon, lat)) return *s;
    return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  }
  double dx = (x - v.center_x) / v.resolution;
  double dy = (v.center_y - y) / v.resolution;
  double sx = dx, sy = dy;
  if (std::isfinite(v.bearing) && v.bearing != 0) {
    double b = v.bearing * kDegToRad;
    double c = std::cos(b), s = std::sin(b);
    sx = dx * c + dy * s;
    sy = dy * c - dx * s;
  }
  if (std::isfinite(v.pitch) && v.pitch >= 1e-6 && std::isfinite(v.height) && v.height > 0) {
    double p = std::min(v.pitch, 85.0) * kDegToRad;
    double f = (v.height / 2) / 0.3333333333333333;
    double depth = f - sy * std::sin(p);
    double near = 0.05 * f;
    double div = depth > near ? depth : near;
    double nx = sx * f / div;
    double ny = sy * std::cos(p) * f / div;
    sx = nx;
    sy = ny;
  }
  return {v.width / 2 + sx, v.height / 2 + sy};
}

PointF project_point(const DrawContext& ctx, double x, double y) {
  auto [cx, cy] = project_flat(*ctx.view, x, y);
  return {static_cast<float>(cx * ctx.view->pixel_ratio), static_cast<float>(cy * ctx.view->pixel_ratio)};
}

std::optional<std::pair<double, double>> screen_point(const DrawContext& ctx, double x, double y) {
  auto p = project_flat(*ctx.view, x, y);
  if (ctx.view->globe && !std::isfinite(p.first)) return std::nullopt;
  return p;
}

std::pair<uint32_t, uint32_t> device_size(const RenderView& v) {
  return {device_side(v.width, v.pixel_ratio), device_side(v.height, v.pixel_ratio)};
}

GuardRect guard_rect(const RenderView& v) {
  auto [w, h] = device_size(v);
  double m = std::max(w, h) * 0.5 + 64;
  return {-m, -m, w + m, h + m};
}

}  // namespace tolvane::render
