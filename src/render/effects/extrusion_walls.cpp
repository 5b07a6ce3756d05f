#include "render/effects/extrusion_walls.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tolvane::render::effects {

namespace {

struct Camera {
  double W = 0, H = 0, f = 1.5, sin_p = 0, cos_p = 1;
  bool tilted = false;

  Camera(double width, double height, double pitch) : W(width), H(height) {
    tilted = std::isfinite(pitch) && pitch >= 1e-6 && std::isfinite(height) && height > 0;
    if (tilted) {
      const double p = std::min(pitch, 85.0) * 0.017453292519943295;
      sin_p = std::sin(p);
      cos_p = std::cos(p);
      f = 1.5 * height;
    } else {
      f = 1.5 * (std::isfinite(height) ? std::max(height, 1.0) : 1.0);
    }
  }

  std::optional<ScreenPoint> project(double x, double y, double z) const {
    const double d = f - y * sin_p - z * cos_p;
    if (!(d > 0.05 * f)) return std::nullopt;
    ScreenPoint s{W / 2 + x * f / d, H / 2 + (y * cos_p - z * sin_p) * f / d};
    if (!std::isfinite(s.x) || !std::isfinite(s.y)) return std::nullopt;
    return s;
  }
};

double signed_area2(const ScreenRing& r) {
  double s = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const ScreenPoint& a = r[i];
    const ScreenPoint& b = r[(i + 1) % r.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return s;
}

}  // namespace

std::vector<WallFace> extrusion_walls(double view_width, double view_height, double pitch,
                                      std::span<const ScreenRing> outer, std::span<const ScreenRing> inner,
                                      double height, bool cull, bool shade) {
  const Camera cam(view_width, view_height, pitch);
  const bool limited = cam.tilted && cam.sin_p > 0;
  const double L = limited ? (0.9 * cam.f - height * cam.cos_p) / cam.sin_p : 0;
  const ScreenPoint eye{0, cam.f * cam.sin_p};
  const double ll = std::hypot(-0.25, -0.43);
  const ScreenPoint light{-0.25 / ll, -0.43 / ll};

  std::vector<WallFace> walls;
  auto add_ring = [&](const ScreenRing& ring, bool is_outer) {
    if (ring.size() < 2) return;
    const bool turns = signed_area2(ring) > 0;
    const bool one_way = (turns && is_outer) || (!turns && !is_outer);
    for (size_t i = 0; i < ring.size(); ++i) {
      ScreenPoint a = ring[i], b = ring[(i + 1) % ring.size()];
      const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
      if (!(len > 0) || !std::isfinite(len)) continue;
      const ScreenPoint n = one_way ? ScreenPoint{dy / len, -dx / len} : ScreenPoint{-dy / len, dx / len};
      if (cull) {
        const double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
        if ((eye.x - mx) * n.x + (eye.y - my) * n.y <= 0) continue;
      }
      if (limited) {
        if (a.y > L && b.y > L) continue;
        // An edge crossing the limit is cut there.
        auto cut = [&](const ScreenPoint& keep, ScreenPoint& beyond) {
          const double t = (L - keep.y) / (beyond.y - keep.y);
          beyond = {keep.x + (beyond.x - keep.x) * t, L};
        };
        if (a.y > L) cut(b, a);
        else if (b.y > L) cut(a, b);
      }
      auto p0 = cam.project(a.x, a.y, 0), p1 = cam.project(b.x, b.y, 0);
      auto p2 = cam.project(b.x, b.y, height), p3 = cam.project(a.x, a.y, height);
      if (!p0 || !p1 || !p2 || !p3) continue;
      WallFace w;
      w.corners = {*p0, *p1, *p2, *p3};
      w.depth = (a.y + b.y) / 2;
      if (shade) {
        const double lit = std::max(0.0, n.x * light.x + n.y * light.y);
        w.shade = 0.6 + 0.4 * lit;
        w.second_shade = 0.72 * w.shade;
      }
      walls.push_back(w);
    }
  };
  for (const ScreenRing& r : outer) add_ring(r, true);
  for (const ScreenRing& r : inner) add_ring(r, false);
  std::stable_sort(walls.begin(), walls.end(), [](const WallFace& x, const WallFace& y) { return x.depth < y.depth; });
  return walls;
}

GroundProjection project_ground_points(std::span<const ScreenPoint> points, double view_width, double view_height,
                                       double pitch) {
  const Camera cam(view_width, view_height, pitch);
  GroundProjection out;
  out.points.reserve(points.size());
  for (const ScreenPoint& p : points) {
    auto s = cam.project(p.x, p.y, 0);
    if (!s) {
      out.clipped = true;
      break;
    }
    out.points.push_back(*s);
  }
  return out;
}

}  // namespace tolvane::render::effects
