#include "render/scene/tessellate.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace tolvane::render {

namespace {

struct P {
  float x = 0, y = 0;
};

constexpr std::uint64_t kMaxVertexId = 4'294'967'294;

// Hands out vertices under the budget; a refusal fails the whole piece.
struct Maker {
  MeshPiece piece;
  std::uint64_t budget = 0;
  bool failed = false;

  Maker(std::uint64_t b) : budget(b) {
    piece.vertices.reserve(512);
    piece.indices.reserve(1024);
  }
  std::optional<std::uint32_t> add(const MeshVertex& v) {
    if (failed) return std::nullopt;
    if (budget == 0) {
      failed = true;
      piece.over_budget = true;
      return std::nullopt;
    }
    if (piece.vertices.size() > kMaxVertexId) {
      failed = true;
      return std::nullopt;
    }
    --budget;
    piece.vertices.push_back(v);
    return std::uint32_t(piece.vertices.size() - 1);
  }
  void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    piece.indices.insert(piece.indices.end(), {a, b, c});
  }
  MeshPiece finish() && {
    if (failed) {
      MeshPiece f;
      f.state = MeshPiece::State::Failed;
      f.over_budget = piece.over_budget;
      return f;
    }
    if (piece.indices.empty()) return MeshPiece{};
    piece.state = MeshPiece::State::Mesh;
    return std::move(piece);
  }
};

P offset(const data::Point& p, const data::Point& c) { return {float(p.x - c.x), float(p.y - c.y)}; }

// ---- fills: even-odd contours into outers with holes, then ear clipping ----

double signed_area(const std::vector<P>& c) {
  double a = 0;
  for (std::size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) a += double(c[j].x) * c[i].y - double(c[i].x) * c[j].y;
  return a / 2;
}

bool inside(const std::vector<P>& c, P p) {
  bool in = false;
  for (std::size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
    if ((c[i].y > p.y) != (c[j].y > p.y) &&
        p.x < (c[j].x - c[i].x) * (p.y - c[i].y) / (c[j].y - c[i].y) + c[i].x)
      in = !in;
  }
  return in;
}

double cross(P a, P b, P c) { return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x); }

bool in_triangle(P a, P b, P c, P p) {
  return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

// A hole joined to its outer ring by a two-way cut from its leftmost vertex
// to an outer vertex it can see, so one ring remains.
void bridge(std::vector<std::uint32_t>& ring, const std::vector<P>& pts, const std::vector<std::uint32_t>& hole) {
  std::size_t hi = 0;
  for (std::size_t i = 1; i < hole.size(); ++i)
    if (pts[hole[i]].x < pts[hole[hi]].x) hi = i;
  const P h = pts[hole[hi]];
  // The nearest edge left of h on its horizontal line; its endpoint of larger x.
  double best_x = -INFINITY;
  std::optional<std::size_t> m;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const P a = pts[ring[i]], b = pts[ring[(i + 1) % ring.size()]];
    if ((a.y > h.y) == (b.y > h.y) && !(a.y == h.y || b.y == h.y)) continue;
    if (a.y == b.y) continue;
    const double x = a.x + (double(h.y) - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y);
    if (x <= h.x && x > best_x) {
      best_x = x;
      m = a.x > b.x ? i : (i + 1) % ring.size();
    }
  }
  if (!m) {
    // No edge to the left (degenerate input): join to the nearest vertex.
    double d = INFINITY;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const double e = std::hypot(double(pts[ring[i]].x) - h.x, double(pts[ring[i]].y) - h.y);
      if (e < d) d = e, m = i;
    }
  } else {
    // A reflex vertex inside the triangle (h, hit, m) would block the cut: take
    // the one making the smallest angle with the ray instead.
    const P mp = pts[ring[*m]];
    const P hit{float(best_x), h.y};
    double best_tan = INFINITY;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const P q = pts[ring[i]];
      if (q.x > h.x || q.x < mp.x || i == *m) continue;
      const bool in = h.y < mp.y ? in_triangle(h, hit, mp, q) || in_triangle(h, mp, hit, q)
                                 : in_triangle(h, mp, hit, q) || in_triangle(h, hit, mp, q);
      if (!in) continue;
      const double t = std::fabs(double(h.y) - q.y) / std::max(double(h.x) - q.x, 1e-12);
      if (t < best_tan) best_tan = t, m = i;
    }
  }
  std::vector<std::uint32_t> joined;
  joined.reserve(ring.size() + hole.size() + 2);
  for (std::size_t i = 0; i <= *m; ++i) joined.push_back(ring[i]);
  for (std::size_t k = 0; k <= hole.size(); ++k) joined.push_back(hole[(hi + k) % hole.size()]);
  for (std::size_t i = *m; i < ring.size(); ++i) joined.push_back(ring[i]);
  ring = std::move(joined);
}

void ear_clip(std::vector<std::uint32_t> ring, const std::vector<P>& pts, Maker& mk,
              const std::vector<std::uint32_t>& ids) {
  std::size_t n = ring.size();
  std::vector<std::size_t> next(n), prev(n);
  for (std::size_t i = 0; i < n; ++i) next[i] = (i + 1) % n, prev[i] = (i + n - 1) % n;
  std::size_t at = 0, stall = 0;
  while (n > 3 && stall < n) {
    const std::size_t a = prev[at], c = next[at];
    const P pa = pts[ring[a]], pb = pts[ring[at]], pc = pts[ring[c]];
    bool ear = cross(pa, pb, pc) > 0;
    for (std::size_t k = next[c]; ear && k != a; k = next[k]) {
      const P q = pts[ring[k]];
      if ((q.x == pa.x && q.y == pa.y) || (q.x == pb.x && q.y == pb.y) || (q.x == pc.x && q.y == pc.y)) continue;
      if (in_triangle(pa, pb, pc, q)) ear = false;
    }
    if (ear) {
      mk.triangle(ids[ring[a]], ids[ring[at]], ids[ring[c]]);
      next[a] = c, prev[c] = a;
      --n;
      at = c;
      stall = 0;
    } else {
      at = next[at];
      ++stall;
    }
  }
  // What no ear could be cut from (self-touching input) is fanned as it stands.
  const std::size_t first = at;
  for (std::size_t k = next[first]; next[k] != first && n >= 3; k = next[k])
    if (cross(pts[ring[first]], pts[ring[k]], pts[ring[next[k]]]) != 0)
      mk.triangle(ids[ring[first]], ids[ring[k]], ids[ring[next[k]]]);
}

void fill_contours(std::vector<std::vector<P>> contours, const PremultipliedColour& colour, Maker& mk) {
  // Depth by containment: even depths are outer rings, odd ones their holes.
  const std::size_t n = contours.size();
  std::vector<int> depth(n, 0);
  std::vector<double> area(n);
  for (std::size_t i = 0; i < n; ++i) area[i] = std::fabs(signed_area(contours[i]));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (i != j && area[j] >= area[i] && inside(contours[j], contours[i][0])) ++depth[i];
  std::vector<P> pts;
  std::vector<std::uint32_t> ids;
  auto add_contour = [&](std::vector<P>& c, bool ccw) {
    if ((signed_area(c) > 0) != ccw) std::reverse(c.begin(), c.end());
    std::vector<std::uint32_t> ring;
    for (const P& p : c) {
      auto id = mk.add({p.x, p.y, 0, 0, colour[0], colour[1], colour[2], colour[3], 0, 0});
      if (!id) return ring;
      ring.push_back(std::uint32_t(pts.size()));
      pts.push_back(p);
      ids.push_back(*id);
    }
    return ring;
  };
  for (std::size_t i = 0; i < n && !mk.failed; ++i) {
    if (depth[i] % 2) continue;
    std::vector<std::uint32_t> ring = add_contour(contours[i], true);
    // Holes: odd depth one below, inside this ring, leftmost first.
    std::vector<std::size_t> holes;
    for (std::size_t j = 0; j < n; ++j)
      if (depth[j] == depth[i] + 1 && inside(contours[i], contours[j][0])) holes.push_back(j);
    std::vector<std::vector<std::uint32_t>> hole_rings;
    for (std::size_t j : holes) hole_rings.push_back(add_contour(contours[j], false));
    if (mk.failed) return;
    std::sort(hole_rings.begin(), hole_rings.end(), [&](const auto& a, const auto& b) {
      auto left = [&](const auto& r) {
        float x = INFINITY;
        for (auto k : r) x = std::min(x, pts[k].x);
        return x;
      };
      return left(a) < left(b);
    });
    for (const auto& h : hole_rings) bridge(ring, pts, h);
    ear_clip(std::move(ring), pts, mk, ids);
  }
}

// ---- strokes: quads along segments, round joins and caps ----

struct StrokeCtx {
  Maker& mk;
  const PremultipliedColour& colour;
  float half = 0;       // half the width in map units
  float tolerance = 0;  // map units
  float width_px = 0;
};

std::optional<std::uint32_t> stroke_vertex(StrokeCtx& s, P at, P normal) {
  return s.mk.add({at.x + normal.x * s.half, at.y + normal.y * s.half, normal.x, normal.y, s.colour[0], s.colour[1],
                   s.colour[2], s.colour[3], s.width_px, 0});
}

int arc_steps(const StrokeCtx& s, double angle) {
  const double ratio = std::clamp(1.0 - double(s.tolerance) / std::max(double(s.half), 1e-30), -1.0, 1.0);
  const double step = 2 * std::acos(ratio);
  if (!(step > 0)) return 1;
  return std::clamp(int(std::ceil(std::fabs(angle) / step)), 1, 256);
}

// A fan round the centre from one normal to another, turning by `angle`.
void round_fan(StrokeCtx& s, P centre, P from, double angle) {
  const int steps = arc_steps(s, angle);
  auto c = s.mk.add({centre.x, centre.y, 0, 0, s.colour[0], s.colour[1], s.colour[2], s.colour[3], s.width_px, 0});
  if (!c) return;
  const double a0 = std::atan2(from.y, from.x);
  std::optional<std::uint32_t> last;
  for (int k = 0; k <= steps; ++k) {
    const double a = a0 + angle * k / steps;
    auto v = stroke_vertex(s, centre, {float(std::cos(a)), float(std::sin(a))});
    if (!v) return;
    if (last) s.mk.triangle(*c, *last, *v);
    last = v;
  }
}

void stroke_run(StrokeCtx& s, std::vector<P> run, bool closed) {
  // Repeated points make no direction.
  run.erase(std::unique(run.begin(), run.end(), [](P a, P b) { return a.x == b.x && a.y == b.y; }), run.end());
  if (closed && run.size() > 1 && run.front().x == run.back().x && run.front().y == run.back().y) run.pop_back();
  const std::size_t n = run.size();
  if (n == 0) return;
  if (n == 1) {
    round_fan(s, run[0], {1, 0}, 2 * std::numbers::pi);
    return;
  }
  const std::size_t segments = closed ? n : n - 1;
  auto normal_of = [&](std::size_t i) {
    const P a = run[i], b = run[(i + 1) % n];
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, l = std::hypot(dx, dy);
    return P{float(-dy / l), float(dx / l)};
  };
  for (std::size_t i = 0; i < segments && !s.mk.failed; ++i) {
    const P a = run[i], b = run[(i + 1) % n], nm = normal_of(i), neg{-nm.x, -nm.y};
    auto v0 = stroke_vertex(s, a, nm), v1 = stroke_vertex(s, a, neg), v2 = stroke_vertex(s, b, nm),
         v3 = stroke_vertex(s, b, neg);
    if (!v0 || !v1 || !v2 || !v3) return;
    s.mk.triangle(*v0, *v1, *v2);
    s.mk.triangle(*v2, *v1, *v3);
  }
  // Joins at every inner vertex (every vertex of a closed run), on the outer side of the turn.
  for (std::size_t i = closed ? 0 : 1; i < (closed ? n : n - 1) && !s.mk.failed; ++i) {
    const P n0 = normal_of((i + n - 1) % n), n1 = normal_of(i);
    double turn = std::atan2(double(n0.x) * n1.y - double(n0.y) * n1.x, double(n0.x) * n1.x + double(n0.y) * n1.y);
    if (turn == 0) continue;
    // Turning left the outside is on the right (the negative normal side).
    const P from = turn > 0 ? P{-n0.x, -n0.y} : n0;
    round_fan(s, run[i], from, turn);
  }
  if (!closed && !s.mk.failed) {
    const P n0 = normal_of(0), ne = normal_of(n - 2);
    round_fan(s, run[0], n0, std::numbers::pi);                   // start cap, round the back
    round_fan(s, run[n - 1], P{-ne.x, -ne.y}, std::numbers::pi);  // end cap, round the front
  }
}

MeshPiece stroke_lines(std::span<const std::vector<data::Point>> lines, data::Point centre,
                       const PremultipliedColour& colour, float width, double upp, bool closed,
                       std::size_t min_points, std::uint64_t budget) {
  double w_map = 2.0 * double(width) * upp;
  if (!(w_map > 0) || !std::isnormal(float(0.005 * w_map))) w_map = 1;
  Maker mk(budget);
  StrokeCtx s{mk, colour, float(w_map / 2), float(0.005 * w_map), width};
  for (const auto& line : lines) {
    for (const auto& run : thin_runs(line, upp)) {
      if (run.size() < min_points) continue;
      std::vector<P> pts;
      pts.reserve(run.size());
      for (const auto& p : run) pts.push_back(offset(p, centre));
      stroke_run(s, std::move(pts), closed);
      if (mk.failed) return std::move(mk).finish();
    }
  }
  return std::move(mk).finish();
}

}  // namespace

std::vector<std::vector<data::Point>> thin_runs(std::span<const data::Point> points, double units_per_pixel) {
  const double t = 0.35 * units_per_pixel;
  std::vector<std::vector<data::Point>> runs;
  std::vector<data::Point> run;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const data::Point& p = points[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      if (!run.empty()) runs.push_back(std::move(run));
      run.clear();
      continue;
    }
    if (run.empty() || i + 1 == points.size() || std::fabs(p.x - run.back().x) + std::fabs(p.y - run.back().y) >= t)
      run.push_back(p);
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

MeshPiece tessellate_fill(std::span<const data::Polygon> polygons, data::Point centre,
                          const PremultipliedColour& colour, double units_per_pixel, std::uint64_t budget) {
  Maker mk(budget);
  for (const data::Polygon& polygon : polygons) {
    std::vector<std::vector<P>> contours;
    for (const data::Ring& ring : polygon)
      for (const auto& run : thin_runs(ring, units_per_pixel)) {
        if (run.size() <= 2) continue;
        std::vector<P> c;
        c.reserve(run.size());
        for (const auto& p : run) c.push_back(offset(p, centre));
        if (c.size() > 1 && c.front().x == c.back().x && c.front().y == c.back().y) c.pop_back();
        if (c.size() >= 3) contours.push_back(std::move(c));
      }
    if (contours.empty()) continue;
    fill_contours(std::move(contours), colour, mk);
    if (mk.failed) break;
  }
  return std::move(mk).finish();
}

MeshPiece tessellate_stroke(std::span<const data::Line> lines, data::Point centre, const PremultipliedColour& colour,
                            float width, double units_per_pixel, bool closed, std::size_t min_points,
                            std::uint64_t budget) {
  return stroke_lines(lines, centre, colour, width, units_per_pixel, closed, min_points, budget);
}

MeshPiece tessellate_ring_outlines(std::span<const data::Polygon> polygons, data::Point centre,
                                   const PremultipliedColour& colour, float width, double units_per_pixel,
                                   std::uint64_t budget) {
  std::vector<data::Ring> rings;
  for (const data::Polygon& p : polygons) rings.insert(rings.end(), p.begin(), p.end());
  return stroke_lines(rings, centre, colour, width, units_per_pixel, true, 3, budget);
}

}  // namespace tolvane::render
