#include "map/tilted_strips.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geom/extent.hpp"
#include "map/camera.hpp"

namespace tolvane::map {

std::vector<TiltStrip> tilted_strips(const Camera& c, double w, double h) {
  const double pitch = c.pitch;
  if (!std::isfinite(pitch) || pitch < 1e-6 || !std::isfinite(h) || h < 0)
    return {TiltStrip{1, 1, c.center[0], c.center[1], c.res, c.bearing, c.pitch, w, h}};
  const double theta = std::min(pitch, 85.0) * std::numbers::pi / 180;
  const double hh = h / 2, hw = w / 2, f = 3 * hh;
  const double st = std::sin(theta), ct = std::cos(theta);
  double cb = 1, sb = 0;
  if (std::isfinite(c.bearing) && c.bearing != 0) {
    cb = std::cos(c.bearing * std::numbers::pi / 180);
    sb = std::sin(c.bearing * std::numbers::pi / 180);
  }
  double in_near = f * ct + hh * st;
  double d_near = in_near > 0 ? f - st * (f * hh / in_near) : f;
  if (in_near > 0 && d_near > 16 * f) d_near = f;
  d_near = std::max(d_near, 0.05 * f);
  double in_far = f * ct - hh * st;
  double d_far = in_far > 0 ? std::min(f - st * (-hh * f / in_far), 16 * f) : 16 * f;

  auto to_map = [&](double gx, double gy) {
    double u = gx * cb - gy * sb, v = gy * cb + gx * sb;
    return std::pair{c.center[0] + u * c.res, c.center[1] - v * c.res};
  };
  auto screen_row = [&](double k) { return hh + f * ct * k / (f - st * k); };

  std::vector<TiltStrip> out;
  double cur = d_near;
  while (cur < 0.999 * d_far && out.size() < 8) {
    double e;
    if (out.size() == 7) {
      e = d_far;
    } else {
      e = std::min(2 * cur, d_far);
      if (d_far / e < 1.25) e = d_far;
    }
    double m = 2 * cur / f;
    double kc = (f - cur) / st, ke = (f - e) / st;
    double near_half = hw * cur / f + m, far_half = hw * e / f + m;
    geom::Extent box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (auto [gx, gy] : {std::pair{-near_half, kc + m}, std::pair{near_half, kc + m}, std::pair{-far_half, ke - m},
                          std::pair{far_half, ke - m}}) {
      auto [x, y] = to_map(gx, gy);
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      box = {std::min(box.min_x, x), std::min(box.min_y, y), std::max(box.max_x, x), std::max(box.max_y, y)};
    }
    bool empty = !(box.max_x >= box.min_x && box.max_y >= box.min_y);
    double bw = empty ? 0 : box.max_x - box.min_x, bh = empty ? 0 : box.max_y - box.min_y;
    double cx = empty ? c.center[0] : (box.min_x + box.max_x) / 2, cy = empty ? c.center[1] : (box.min_y + box.max_y) / 2;
    double res = c.res * cur / f;
    double rows = std::min(screen_row(kc), h) - std::max(screen_row(ke), 0.0);
    double budget = std::max(rows, 1.0) * w * 3;
    double pixels = (bw / res) * (bh / res);
    if (pixels > budget) res *= std::sqrt(pixels / budget);
    double side = std::max({bw / res, bh / res, 1.0});
    if (side > 4096) res *= side / 4096;
    out.push_back(TiltStrip{(f - st * (kc + m)) / f, (f - st * (ke - m)) / f, cx, cy, res, 0, 0,
                            std::max(std::ceil(bw / res), 1.0), std::max(std::ceil(bh / res), 1.0)});
    cur = e;
  }
  if (out.empty()) {
    geom::Extent v = c.visible_extent(w, h);
    bool ok = v.max_x >= v.min_x && v.max_y >= v.min_y;
    double vw = ok ? v.max_x - v.min_x : 0, vh = ok ? v.max_y - v.min_y : 0;
    out.push_back(TiltStrip{1, 1, ok ? (v.min_x + v.max_x) / 2 : c.center[0], ok ? (v.min_y + v.max_y) / 2 : c.center[1],
                            c.res, 0, 0, std::max(std::ceil(vw / c.res), 1.0), std::max(std::ceil(vh / c.res), 1.0)});
  }
  return out;
}

}  // namespace tolvane::map
