#include "analysis/near/closest_points.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/buffer/local_plane.hpp"

namespace tolvane::analysis::near {

namespace {

struct Candidate {
  double distance;
  data::Point on_first, on_second;  // planar
};

// The point of segment s nearest to p; t is 0 for a segment of no length and
// stays 0 when it is not a number.
data::Point project_onto(const data::Point& p, const PlanarSegment& s) {
  const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
  const double l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / l2 : 0;
  if (std::isnan(t)) t = 0;
  t = std::clamp(t, 0.0, 1.0);
  return {s.a.x + t * dx, s.a.y + t * dy};
}

double planar_distance(const data::Point& a, const data::Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

void segments_of(const geom::LonLat& centre, const data::Geometry& g, std::vector<PlanarSegment>& out) {
  auto ring = [&](const std::vector<data::Point>& pts) {
    path_segments(centre, pts, out);
    if (pts.size() < 2 || !std::all_of(pts.begin(), pts.end(), valid_coord)) return;
    auto first = buffer::project_point(centre, pts.front()), last = buffer::project_point(centre, pts.back());
    if (first.x != last.x || first.y != last.y)
      out.push_back({last, first, std::min(last.x, first.x), std::min(last.y, first.y), std::max(last.x, first.x),
                     std::max(last.y, first.y)});
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, data::Point>) {
          path_segments(centre, {v}, out);
        } else if constexpr (std::is_same_v<T, data::MultiPoint>) {
          for (const auto& p : v.points) path_segments(centre, {p}, out);
        } else if constexpr (std::is_same_v<T, data::MultiLineString>) {
          for (const auto& line : v.lines) path_segments(centre, line, out);
        } else {
          for (const auto& poly : v.polygons)
            for (const auto& r : poly) ring(r);
        }
      },
      g);
}

geom::LonLat midpoint(const data::Point& a, const data::Point& b) {
  auto c = geom::great_circle_interpolate(a.x, a.y, b.x, b.y, 0.5);
  c.lat = std::clamp(c.lat, -90.0, 90.0);
  return c;
}

}  // namespace

bool valid_coord(const data::Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::abs(p.x) <= 540 && std::abs(p.y) <= 90;
}

void first_valid_coord(const data::Geometry& g, std::optional<data::Point>& acc) {
  if (acc) return;
  auto look = [&](const data::Point& p) {
    if (!acc && valid_coord(p)) acc = p;
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, data::Point>) look(v);
        else if constexpr (std::is_same_v<T, data::MultiPoint>) for (const auto& p : v.points) look(p);
        else if constexpr (std::is_same_v<T, data::MultiLineString>)
          for (const auto& l : v.lines) for (const auto& p : l) look(p);
        else
          for (const auto& poly : v.polygons) for (const auto& r : poly) for (const auto& p : r) look(p);
      },
      g);
}

void path_segments(const geom::LonLat& centre, const std::vector<data::Point>& points,
                   std::vector<PlanarSegment>& out) {
  std::optional<data::Point> previous;  // planar, of the current run
  bool run_has_segment = false;
  auto close_run = [&] {
    if (previous && !run_has_segment)
      out.push_back({*previous, *previous, previous->x, previous->y, previous->x, previous->y});
    previous.reset();
    run_has_segment = false;
  };
  for (const auto& p : points) {
    if (!valid_coord(p)) {
      close_run();
      continue;
    }
    auto q = buffer::project_point(centre, p);
    if (previous) {
      out.push_back({*previous, q, std::min(previous->x, q.x), std::min(previous->y, q.y), std::max(previous->x, q.x),
                     std::max(previous->y, q.y)});
      run_has_segment = true;
    }
    previous = q;
  }
  close_run();
}

std::optional<PointPair> refine_closest(const data::Geometry& first, const data::Geometry& second,
                                        const geom::LonLat& centre, const std::optional<PointPair>& previous) {
  std::vector<PlanarSegment> ps, qs;
  segments_of(centre, first, ps);
  segments_of(centre, second, qs);
  std::stable_sort(qs.begin(), qs.end(), [](const auto& a, const auto& b) { return a.min_x < b.min_x; });
  std::optional<Candidate> best;
  if (previous) {
    auto a = buffer::project_point(centre, previous->first), b = buffer::project_point(centre, previous->second);
    if (double d = planar_distance(a, b); std::isfinite(d)) best = Candidate{d, a, b};
  }
  auto offer = [&](double d, const data::Point& on_first, const data::Point& on_second) {
    if (std::isfinite(d) && (!best || d < best->distance)) best = Candidate{d, on_first, on_second};
  };
  for (const auto& p : ps) {
    for (const auto& q : qs) {
      if (best && q.min_x - p.max_x >= best->distance) break;
      const double gx = std::max(q.min_x - p.max_x, p.min_x - q.max_x);
      const double gy = std::max(q.min_y - p.max_y, p.min_y - q.max_y);
      if (best && std::hypot(std::max(gx, 0.0), std::max(gy, 0.0)) >= best->distance) continue;
      for (const auto& end : {p.a, p.b}) {
        auto on_q = project_onto(end, q);
        offer(planar_distance(end, on_q), end, on_q);
      }
      for (const auto& end : {q.a, q.b}) {
        auto on_p = project_onto(end, p);
        offer(planar_distance(on_p, end), on_p, end);
      }
    }
  }
  if (!best) return std::nullopt;
  return PointPair{buffer::unproject_point(centre, best->on_first), buffer::unproject_point(centre, best->on_second)};
}

std::optional<PointPair> closest_points(const data::Geometry& first, const data::Geometry& second) {
  std::optional<data::Point> a, b;
  first_valid_coord(first, a);
  first_valid_coord(second, b);
  if (!a || !b) return std::nullopt;
  auto r1 = refine_closest(first, second, midpoint(*a, *b), PointPair{*a, *b});
  if (!r1) return std::nullopt;
  auto r2 = refine_closest(first, second, midpoint(r1->first, r1->second), r1);
  return r2 ? r2 : r1;
}

ClosestDistance closest_distance(const data::Geometry& first, const data::Geometry& second) {
  auto pair = closest_points(first, second);
  if (!pair) return {false, 0};
  const auto& [p, q] = *pair;
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y))
    return {false, std::numeric_limits<double>::quiet_NaN()};
  double d = geom::geodesic_distance(p.x, std::clamp(p.y, -90.0, 90.0), q.x, std::clamp(q.y, -90.0, 90.0));
  return {std::isfinite(d), d};
}

}  // namespace tolvane::analysis::near
