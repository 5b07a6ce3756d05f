#include "render/map/tilted_layers.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "map/camera.hpp"
#include "map/tilted_strips.hpp"

namespace tolvane::render {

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
        double sx = (mx - s.center_x) / s.resolution + sw / 2.0 - 0.5;
        double sy = (s.center_y - my) / s.resolution + sh / 2.0 - 0.5;
        if (!(sx >= -0.5 && sy >= -0.5 && sx <= sw - 0.5 && sy <= sh - 0.5)) continue;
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
        if (acc[3] <= 0) continue;
        uint8_t* q = &dst[(static_cast<size_t>(py) * W + px) * 4];
        double keep = 1 - acc[3] / 255;
        for (int c = 0; c < 4; ++c) q[c] = static_cast<uint8_t>(std::clamp(std::lround(acc[c] + q[c] * keep), 0L, 255L));
      }
    }
  }
  main.mark_raster_pending();
}

}  // namespace tolvane::render
