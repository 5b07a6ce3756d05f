#include "render/map/path_building.hpp"

#include <cmath>
#include <limits>

#include "render/map/view_clip.hpp"

namespace tolvane::render {

void SubpathOffsets::record(float start) {
  if (starts.empty() && start == 0) {
    ++count;
    return;
  }
  if (starts.empty()) starts.assign(count, 0.0f);
  starts.push_back(start);
  ++count;
}

void points_to_path(PathBuilder& pb, std::span<const std::pair<double, double>> run, bool closed) {
  bool emitted = false;
  PointF last{};
  for (size_t i = 0; i < run.size(); ++i) {
    float x = static_cast<float>(run[i].first), y = static_cast<float>(run[i].second);
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    if (!emitted) {
      pb.move_to(x, y);
      emitted = true;
      last = {x, y};
      continue;
    }
    bool is_last = i + 1 == run.size();
    if (!is_last && std::fabs(x - last.x) + std::fabs(y - last.y) < 0.35f) continue;
    pb.line_to(x, y);
    last = {x, y};
  }
  if (closed && emitted) pb.close();
}

namespace {

using DPoint = std::pair<double, double>;

// Parametric clip of one segment to the guard rectangle.
bool clip_segment(const GuardRect& g, DPoint a, DPoint b, double& t0, double& t1) {
  t0 = 0;
  t1 = 1;
  double dx = b.first - a.first, dy = b.second - a.second;
  const double ps[4] = {-dx, dx, -dy, dy};
  const double qs[4] = {a.first - g.min_x, g.max_x - a.first, a.second - g.min_y, g.max_y - a.second};
  for (int k = 0; k < 4; ++k) {
    double p = ps[k], q = qs[k];
    if (p == 0) {
      if (q < 0) return false;
    } else if (p < 0) {
      t0 = std::max(t0, q / p);
    } else {
      t1 = std::min(t1, q / p);
    }
    if (t0 > t1) return false;
  }
  return true;
}

void clip_open_run(PathBuilder& pb, const GuardRect& g, const std::vector<DPoint>& pts,
                   SubpathOffsets& offsets) {
  std::vector<DPoint> piece;
  double piece_start = 0;
  auto close_off = [&] {
    if (piece.size() >= 2) {
      points_to_path(pb, piece, false);
      offsets.record(static_cast<float>(piece_start));
    }
    piece.clear();
  };
  double run_len = 0;
  for (size_t i = 1; i < pts.size(); ++i) {
    DPoint a = pts[i - 1], b = pts[i];
    double dx = b.first - a.first, dy = b.second - a.second;
    double seg = std::sqrt(dx * dx + dy * dy);
    double t0, t1;
    if (clip_segment(g, a, b, t0, t1)) {
      DPoint p1{a.first + t1 * dx, a.second + t1 * dy};
      if (!piece.empty() && t0 <= 0) {
        piece.push_back(p1);
      } else {
        close_off();
        piece.push_back({a.first + t0 * dx, a.second + t0 * dy});
        piece_start = run_len + t0 * seg;
        piece.push_back(p1);
      }
      if (t1 < 1) close_off();
    } else {
      close_off();
    }
    run_len += seg;
  }
  close_off();
}

// One Sutherland-Hodgman pass against the edge `e` on axis x (vertical edge)
// or y; `keep_above` keeps coordinates >= e, else <= e.
void clip_pass(const std::vector<DPoint>& in, std::vector<DPoint>& out, bool vertical, double e,
               bool keep_above) {
  out.clear();
  if (in.empty()) return;
  auto inside = [&](const DPoint& p) {
    double c = vertical ? p.first : p.second;
    return keep_above ? c >= e : c <= e;
  };
  auto cross = [&](const DPoint& s, const DPoint& p) -> DPoint {
    if (vertical) return {e, s.second + (p.second - s.second) * (e - s.first) / (p.first - s.first)};
    return {s.first + (p.first - s.first) * (e - s.second) / (p.second - s.second), e};
  };
  DPoint s = in.back();
  for (const DPoint& p : in) {
    bool pi = inside(p), si = inside(s);
    if (pi && si) {
      out.push_back(p);
    } else if (si && !pi) {
      out.push_back(cross(s, p));
    } else if (!si && pi) {
      out.push_back(cross(s, p));
      out.push_back(p);
    }
    s = p;
  }
}

void clip_ring(PathBuilder& pb, const GuardRect& g, std::vector<DPoint>& pts, SubpathOffsets& offsets) {
  std::vector<DPoint> tmp;
  clip_pass(pts, tmp, true, g.min_x, true);
  bool ok = !tmp.empty();
  if (ok) {
    clip_pass(tmp, pts, true, g.max_x, false);
    ok = !pts.empty();
  }
  if (ok) {
    clip_pass(pts, tmp, false, g.min_y, true);
    ok = !tmp.empty();
  }
  if (ok) {
    clip_pass(tmp, pts, false, g.max_y, false);
    ok = pts.size() >= 3;
  }
  if (ok) points_to_path(pb, pts, true);
  offsets.record(0);
}

void emit_device_run(const RenderView& v, PathBuilder& pb, std::vector<DPoint>& dev, bool closed,
                     SubpathOffsets& offsets);

void add_run(const DrawContext& ctx, PathBuilder& pb, std::span<const data::Point> run, bool closed,
             SubpathOffsets& offsets, std::vector<DPoint>& dev) {
  const RenderView& v = *ctx.view;
  dev.clear();
  if (v.globe || view_tilt(v)) {
    // Cut at the horizon or the near limit first, then projected.
    auto runs = v.globe ? globe_screen_runs(*v.globe, run, closed) : tilted_screen_runs(v, run, closed);
    for (const ScreenRun& r : runs) {
      dev.clear();
      for (auto [x, y] : r.points) dev.push_back({x * v.pixel_ratio, y * v.pixel_ratio});
      emit_device_run(v, pb, dev, r.closed, offsets);
    }
    return;
  }
  for (const data::Point& p : run) {
    auto [cx, cy] = project_flat(v, p.x, p.y);
    dev.push_back({cx * v.pixel_ratio, cy * v.pixel_ratio});
  }
  emit_device_run(v, pb, dev, closed, offsets);
}

void emit_device_run(const RenderView& v, PathBuilder& pb, std::vector<DPoint>& dev, bool closed,
                     SubpathOffsets& offsets) {
  double minx = std::numeric_limits<double>::infinity(), miny = minx;
  double maxx = -minx, maxy = -minx;
  bool any = false;
  for (const DPoint& d : dev) {
    if (std::isfinite(d.first) && std::isfinite(d.second)) {
      any = true;
      minx = std::min(minx, d.first);
      miny = std::min(miny, d.second);
      maxx = std::max(maxx, d.first);
      maxy = std::max(maxy, d.second);
    }
  }
  if (!any) return;
  GuardRect g = guard_rect(v);
  if (maxx < g.min_x || minx > g.max_x || maxy < g.min_y || miny > g.max_y) return;
  if (minx >= g.min_x && maxx <= g.max_x && miny >= g.min_y && maxy <= g.max_y) {
    points_to_path(pb, dev, closed);
    offsets.record(0);
    return;
  }
  if (closed)
    clip_ring(pb, g, dev, offsets);
  else
    clip_open_run(pb, g, dev, offsets);
}

}  // namespace

void add_coords_to_path(const DrawContext& ctx, PathBuilder& pb, std::span<const data::Point> coords,
                        bool closed, SubpathOffsets& offsets) {
  thread_local std::vector<DPoint> dev;  // reused from run to run and call to call
  size_t start = 0;
  for (size_t i = 0; i <= coords.size(); ++i) {
    bool end = i == coords.size() || !std::isfinite(coords[i].x) || !std::isfinite(coords[i].y);
    if (!end) continue;
    if (i > start) add_run(ctx, pb, coords.subspan(start, i - start), closed, offsets, dev);
    start = i + 1;
  }
}

std::optional<Path> polygon_path(const DrawContext& ctx, std::span<const data::Polygon> polygons) {
  PathBuilder pb;
  for (const data::Polygon& poly : polygons)
    for (const data::Ring& ring : poly) {
      SubpathOffsets offsets;
      add_coords_to_path(ctx, pb, ring, true, offsets);
    }
  return pb.finish();
}

void offset_polyline(float d, std::span<const PointF> points, PathBuilder& pb) {
  std::vector<PointF> kept;
  kept.reserve(points.size());
  for (const PointF& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    if (!kept.empty() && std::hypot(p.x - kept.back().x, p.y - kept.back().y) < 0.001f) continue;
    kept.push_back(p);
  }
  if (kept.size() < 2) return;
  std::vector<PointF> normals;
  for (size_t i = 1; i < kept.size(); ++i) {
    float dx = kept[i].x - kept[i - 1].x, dy = kept[i].y - kept[i - 1].y;
    float len = std::hypot(dx, dy);
    normals.push_back({-dy / len, dx / len});
  }
  std::vector<PointF> out;
  out.push_back({kept[0].x + d * normals[0].x, kept[0].y + d * normals[0].y});
  for (size_t i = 1; i + 1 < kept.size(); ++i) {
    PointF a = normals[i - 1], b = normals[i];
    // The mean of the two normals: its length is cos(turn / 2), so m d / |m|^2
    // is the miter point at d / cos(turn / 2) from the corner.
    PointF m{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
    float m2 = m.x * m.x + m.y * m.y;
    if (m2 >= 0.25f) {
      out.push_back({kept[i].x + m.x * d / m2, kept[i].y + m.y * d / m2});
    } else {
      out.push_back({kept[i].x + d * a.x, kept[i].y + d * a.y});
      out.push_back({kept[i].x + d * b.x, kept[i].y + d * b.y});
    }
  }
  out.push_back({kept.back().x + d * normals.back().x, kept.back().y + d * normals.back().y});
  pb.move_to(out[0].x, out[0].y);
  for (size_t i = 1; i < out.size(); ++i) pb.line_to(out[i].x, out[i].y);
}

}  // namespace tolvane::render
