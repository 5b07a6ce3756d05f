#include "render/map/tilted_layers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>

#include "map/camera.hpp"
#include "map/globe_camera.hpp"
#include "map/tilted_strips.hpp"

namespace tolvane::render {

namespace {

constexpr double kR = 6378137.0;

// Bilinear sample of a premultiplied picture at (sx, sy) (pixel centres at
// +0.5) composited over the destination pixel; nothing outside the picture.
void sample_over(std::span<const uint8_t> src, uint32_t sw, uint32_t sh, double sx, double sy, uint8_t* q) {
  sx -= 0.5;
  sy -= 0.5;
  if (!(sx >= -0.5 && sy >= -0.5 && sx <= sw - 0.5 && sy <= sh - 0.5)) return;
  int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
  double fx = sx - x0, fy = sy - y0;
  double acc[4] = {0, 0, 0, 0};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      int xi = std::clamp(x0 + i, 0, static_cast<int>(sw) - 1), yi = std::clamp(y0 + j, 0, static_cast<int>(sh) - 1);
      double wgt = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
      const uint8_t* p = &src[(static_cast<size_t>(yi) * sw + xi) * 4];
      for (int c = 0; c < 4; ++c) acc[c] += wgt * p[c];
    }
  if (acc[3] <= 0) return;
  double keep = 1 - acc[3] / 255;
  for (int c = 0; c < 4; ++c) q[c] = static_cast<uint8_t>(std::clamp(std::lround(acc[c] + q[c] * keep), 0L, 255L));
}

}  // namespace

void draw_through_strips(Canvas& main, const RenderView& view,
                         const std::function<void(Canvas&, const RenderView&)>& draw_flat) {
  auto tilt = view_tilt(view);
  if (!tilt) return;
  map::Camera cam;
  cam.center = {view.center_x, view.center_y};
  cam.res = view.resolution;
  cam.bearing = view.bearing;
  cam.pitch = view.pitch;
  const auto strips = map::tilted_strips(cam, view.width, view.height);
  const double f = tilt->f, st = std::sin(tilt->pitch), ct = std::cos(tilt->pitch);
  double cb = 1, sb = 0;
  if (std::isfinite(view.bearing) && view.bearing != 0) {
    cb = std::cos(view.bearing * std::numbers::pi / 180);
    sb = std::sin(view.bearing * std::numbers::pi / 180);
  }
  const double ratio = view.pixel_ratio > 0 ? view.pixel_ratio : 1;
  const uint32_t W = main.width(), H = main.height();
  auto dst = main.pixmap().data();

  for (size_t k = 0; k < strips.size(); ++k) {
    const map::TiltStrip& s = strips[k];
    auto canvas = Canvas::create(static_cast<uint32_t>(s.pixel_width), static_cast<uint32_t>(s.pixel_height));
    if (!canvas) continue;
    RenderView sv{s.pixel_width, s.pixel_height, 1, s.center_x, s.center_y, s.resolution, 0, 0, 0};
    draw_flat(*canvas, sv);
    const auto src = canvas->pixmap().data();
    const uint32_t sw = canvas->width(), sh = canvas->height();
    const double lo = k == 0 ? 0 : strips[k - 1].far_factor;
    const double hi = k + 1 == strips.size() ? 16.0 : s.far_factor;
    for (uint32_t py = 0; py < H; ++py) {
      double dy = (py + 0.5) / ratio - view.height / 2;
      double l = dy * st + f * ct;
      if (l <= 0) continue;  // on or above the horizon
      double gy = dy * f / l, depth = f - gy * st;
      double d = depth / f;
      if (d > 16 || d <= lo || d > hi) continue;  // another strip's rows, or beyond the far limit
      for (uint32_t px = 0; px < W; ++px) {
        double gx = ((px + 0.5) / ratio - view.width / 2) * depth / f;
        double mx = view.center_x + (gx * cb - gy * sb) * view.resolution;
        double my = view.center_y - (gy * cb + gx * sb) * view.resolution;
        double sx = (mx - s.center_x) / s.resolution + sw / 2.0;
        double sy = (s.center_y - my) / s.resolution + sh / 2.0;
        sample_over(src, sw, sh, sx, sy, &dst[(static_cast<size_t>(py) * W + px) * 4]);
      }
    }
  }
  main.mark_raster_pending();
}

std::optional<std::array<double, 4>> globe_ground_box(const RenderView& view) {
  if (!view.globe) return std::nullopt;
  const map::GlobeCamera& g = *view.globe;
  const double centre_lon = view.center_x / kR * 180 / std::numbers::pi;
  // Longitudes are taken within half a turn of the centre, so a view across
  // the antimeridian stays one piece.
  auto mercator = [&](double lon, double lat) {
    double d = std::remainder(lon - centre_lon, 360.0);
    double phi = std::clamp(lat, -85.05112878, 85.05112878) * std::numbers::pi / 180;
    return std::pair{(centre_lon + d) * std::numbers::pi / 180 * kR, std::log(std::tan(std::numbers::pi / 4 + phi / 2)) * kR};
  };
  // The ground the globe shows, from a grid of screen points.
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  constexpr int kGrid = 48;
  for (int j = 0; j <= kGrid; ++j)
    for (int i = 0; i <= kGrid; ++i) {
      auto ll = map::globe::screen_to_lon_lat(g, view.width * i / kGrid, view.height * j / kGrid);
      if (!ll) continue;
      auto [mx, my] = mercator(ll->first, ll->second);
      x0 = std::min(x0, mx);
      y0 = std::min(y0, my);
      x1 = std::max(x1, mx);
      y1 = std::max(y1, my);
    }
  // The silhouette's edge, where the grid may miss the ground's extremes.
  for (int k = 0; k < 360; ++k) {
    double a = k * std::numbers::pi / 180;
    double sx = g.cx + 0.999 * g.half_width * std::cos(a), sy = g.middle_y + 0.999 * g.half_height * std::sin(a);
    if (!(sx >= 0 && sy >= 0 && sx <= view.width && sy <= view.height)) continue;
    auto ll = map::globe::screen_to_lon_lat(g, sx, sy);
    if (!ll) continue;
    auto [mx, my] = mercator(ll->first, ll->second);
    x0 = std::min(x0, mx);
    y0 = std::min(y0, my);
    x1 = std::max(x1, mx);
    y1 = std::max(y1, my);
  }
  // A pole on screen: every longitude is shown around it.
  for (double pole : {90.0, -90.0}) {
    auto p = map::globe::lon_lat_to_screen(g, 0, pole);
    if (!p || !(p->first >= 0 && p->second >= 0 && p->first <= view.width && p->second <= view.height)) continue;
    x0 = (centre_lon - 180) * std::numbers::pi / 180 * kR;
    x1 = (centre_lon + 180) * std::numbers::pi / 180 * kR;
    auto [mx, my] = mercator(centre_lon, pole);
    y0 = std::min(y0, my);
    y1 = std::max(y1, my);
  }
  if (!(x1 > x0 && y1 > y0)) return std::nullopt;
  return std::array<double, 4>{x0, y0, x1, y1};
}

void draw_onto_globe(Canvas& main, const RenderView& view,
                     const std::function<void(Canvas&, const RenderView&)>& draw_flat) {
  if (!view.globe) return;
  const map::GlobeCamera& g = *view.globe;
  const double ratio = view.pixel_ratio > 0 ? view.pixel_ratio : 1;
  const uint32_t W = main.width(), H = main.height();
  auto box = globe_ground_box(view);
  if (!box) return;
  auto [x0, y0, x1, y1] = *box;
  const double centre_lon = view.center_x / kR * 180 / std::numbers::pi;
  auto mercator = [&](double lon, double lat) {
    double d = std::remainder(lon - centre_lon, 360.0);
    double phi = std::clamp(lat, -85.05112878, 85.05112878) * std::numbers::pi / 180;
    return std::pair{(centre_lon + d) * std::numbers::pi / 180 * kR, std::log(std::tan(std::numbers::pi / 4 + phi / 2)) * kR};
  };
  // As fine as the view centre, at most 4096 pixels a side.
  double res = std::max(view.resolution / ratio, std::max(x1 - x0, y1 - y0) / 4096);
  double pw = std::max(1.0, std::ceil((x1 - x0) / res)), ph = std::max(1.0, std::ceil((y1 - y0) / res));
  auto canvas = Canvas::create(static_cast<uint32_t>(pw), static_cast<uint32_t>(ph));
  if (!canvas) return;
  RenderView sv{pw, ph, 1, (x0 + x1) / 2, (y0 + y1) / 2, res, 0, 0, 0};
  draw_flat(*canvas, sv);
  const auto src = canvas->pixmap().data();
  auto dst = main.pixmap().data();
  for (uint32_t py = 0; py < H; ++py)
    for (uint32_t px = 0; px < W; ++px) {
      auto ll = map::globe::screen_to_lon_lat(g, (px + 0.5) / ratio, (py + 0.5) / ratio);
      if (!ll) continue;
      auto [mx, my] = mercator(ll->first, ll->second);
      sample_over(src, canvas->width(), canvas->height(), (mx - x0) / res, (y1 - my) / res,
                  &dst[(static_cast<size_t>(py) * W + px) * 4]);
    }
  main.mark_raster_pending();
}

}  // namespace tolvane::render
