#include "render/map/view_clip.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "map/globe_camera.hpp"

namespace tolvane::render {

namespace {

constexpr double kR = 6378137.0;
constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kGlobeStep = 0.0087;

using map::Vec3;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 mercator_unit(const data::Point& p) {
  double lon = p.x / kR / kDeg;
  double lat = (2 * std::atan(std::exp(p.y / kR)) - std::numbers::pi / 2) / kDeg;
  return map::globe::unit_vector(lon, lat);
}

struct Item {
  std::pair<double, double> screen;
  bool exit = false;             // where the run goes behind the horizon
  std::pair<double, double> hz;  // the horizon point's (R0, U') components
};

}  // namespace

std::vector<ScreenRun> globe_screen_runs(const map::GlobeCamera& g, std::span<const data::Point> run, bool closed) {
  std::vector<ScreenRun> out;
  if (run.empty()) return out;
  std::vector<Vec3> pts{mercator_unit(run[0])};
  size_t edges = closed ? run.size() : run.size() - 1;
  for (size_t i = 0; i < edges; ++i) {
    // Edges follow the straight line of the flat map (a parallel stays a
    // parallel), in steps of at most about half a degree on the sphere.
    const data::Point& pa = run[i];
    const data::Point& pb = run[(i + 1) % run.size()];
    Vec3 a = mercator_unit(pa), b = mercator_unit(pb);
    double arc = std::acos(std::clamp(dot(a, b), -1.0, 1.0));
    int n = std::isfinite(arc) ? static_cast<int>(std::clamp(std::ceil(arc / kGlobeStep), 1.0, 360.0)) : 1;
    for (int k = 1; k < n; ++k) {
      double t = static_cast<double>(k) / n;
      pts.push_back(mercator_unit({pa.x + t * (pb.x - pa.x), pa.y + t * (pb.y - pa.y)}));
    }
    pts.push_back(b);
  }
  if (closed && pts.size() > 1) pts.pop_back();  // back at the start

  const double h = 1 / g.D;
  const double rad = std::sqrt(std::max(0.0, 1 - h * h));
  auto vis = [&](const Vec3& q) { return dot(q, g.C_hat) - h; };
  // The point where a -> b crosses the horizon's plane, put on the horizon.
  auto crossing = [&](const Vec3& a, const Vec3& b, bool exit) {
    double va = vis(a), vb = vis(b);
    double t = va / (va - vb);
    Vec3 p{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
    Vec3 fr = map::globe::to_frame(g, p);
    double len = std::hypot(fr[0], fr[1]);
    if (len > 0) {
      fr[0] *= rad / len;
      fr[1] *= rad / len;
    }
    fr[2] = h;
    return Item{map::globe::frame_to_screen(g, fr), exit, {fr[0], fr[1]}};
  };

  bool all_in = true;
  for (const Vec3& q : pts) all_in = all_in && vis(q) > 0;
  if (all_in) {
    ScreenRun r{{}, closed};
    for (const Vec3& q : pts) r.points.push_back(map::globe::frame_to_screen(g, map::globe::to_frame(g, q)));
    out.push_back(std::move(r));
    return out;
  }

  if (!closed) {
    ScreenRun cur;
    for (size_t i = 0; i < pts.size(); ++i) {
      bool in = vis(pts[i]) > 0;
      if (i > 0) {
        bool was_in = vis(pts[i - 1]) > 0;
        if (in && !was_in) cur.points.push_back(crossing(pts[i - 1], pts[i], false).screen);
        if (!in && was_in) {
          cur.points.push_back(crossing(pts[i - 1], pts[i], true).screen);
          if (cur.points.size() >= 2) out.push_back(std::move(cur));
          cur = ScreenRun{};
        }
      }
      if (in) cur.points.push_back(map::globe::frame_to_screen(g, map::globe::to_frame(g, pts[i])));
    }
    if (cur.points.size() >= 2) out.push_back(std::move(cur));
    return out;
  }

  // A ring: cut against the horizon's plane, then closed along the horizon
  // from each exit to the next entry.
  std::vector<Item> items;
  for (size_t i = 0; i < pts.size(); ++i) {
    const Vec3& prev = pts[(i + pts.size() - 1) % pts.size()];
    const Vec3& cur = pts[i];
    bool in = vis(cur) > 0, was_in = vis(prev) > 0;
    if (in) {
      if (!was_in) items.push_back(crossing(prev, cur, false));
      items.push_back(Item{map::globe::frame_to_screen(g, map::globe::to_frame(g, cur)), false, {}});
    } else if (was_in) {
      items.push_back(crossing(prev, cur, true));
    }
  }
  if (items.size() < 3) return out;
  ScreenRun ring{{}, true};
  for (size_t k = 0; k < items.size(); ++k) {
    ring.points.push_back(items[k].screen);
    if (!items[k].exit) continue;
    const Item& next = items[(k + 1) % items.size()];
    for (const Vec3& fr : map::globe::horizon_arc(g, items[k].hz, next.hz))
      ring.points.push_back(map::globe::frame_to_screen(g, fr));
  }
  out.push_back(std::move(ring));
  return out;
}

std::vector<ScreenRun> tilted_screen_runs(const RenderView& v, std::span<const data::Point> run, bool closed) {
  std::vector<ScreenRun> out;
  auto tilt = view_tilt(v);
  if (!tilt || run.empty()) return out;
  // How far a point lies before the near limit, in ground pixels of the view
  // centre (screen-down offset after the view's turn).
  double b = std::isfinite(v.bearing) ? v.bearing * kDeg : 0.0;
  double cb = std::cos(b), sb = std::sin(b);
  double limit = 0.95 * tilt->f / std::sin(tilt->pitch);
  auto vis = [&](const data::Point& p) {
    double dx = (p.x - v.center_x) / v.resolution, dy = (v.center_y - p.y) / v.resolution;
    return limit - (dy * cb - dx * sb);
  };
  auto cut = [&](const data::Point& a, const data::Point& c) {
    double va = vis(a), vc = vis(c);
    double t = va / (va - vc);
    return project_flat(v, a.x + t * (c.x - a.x), a.y + t * (c.y - a.y));
  };
  bool all_in = true;
  for (const data::Point& p : run) all_in = all_in && vis(p) >= 0;
  if (all_in) {
    ScreenRun r{{}, closed};
    for (const data::Point& p : run) r.points.push_back(project_flat(v, p.x, p.y));
    out.push_back(std::move(r));
    return out;
  }
  if (!closed) {
    ScreenRun cur;
    for (size_t i = 0; i < run.size(); ++i) {
      bool in = vis(run[i]) >= 0;
      if (i > 0) {
        bool was_in = vis(run[i - 1]) >= 0;
        if (in != was_in) cur.points.push_back(cut(run[i - 1], run[i]));
        if (!in && was_in) {
          if (cur.points.size() >= 2) out.push_back(std::move(cur));
          cur = ScreenRun{};
        }
      }
      if (in) cur.points.push_back(project_flat(v, run[i].x, run[i].y));
    }
    if (cur.points.size() >= 2) out.push_back(std::move(cur));
    return out;
  }
  ScreenRun ring{{}, true};
  for (size_t i = 0; i < run.size(); ++i) {
    const data::Point& prev = run[(i + run.size() - 1) % run.size()];
    bool in = vis(run[i]) >= 0, was_in = vis(prev) >= 0;
    if (in != was_in) ring.points.push_back(cut(prev, run[i]));
    if (in) ring.points.push_back(project_flat(v, run[i].x, run[i].y));
  }
  if (ring.points.size() >= 3) out.push_back(std::move(ring));
  return out;
}

}  // namespace tolvane::render
