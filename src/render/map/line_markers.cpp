#include "render/map/line_markers.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "render/map/markers.hpp"
#include "render/map/paint_util.hpp"

namespace tolvane::render::line_markers {

namespace {

Vec2 unit(Vec2 a, Vec2 b) {
  double dx = b.x - a.x, dy = b.y - a.y, l = std::hypot(dx, dy);
  return l > 0 && std::isfinite(l) ? Vec2{dx / l, dy / l} : Vec2{1, 0};
}

// Parametric clipping of a -> b against the box; none when it misses.
std::optional<std::pair<double, double>> clip(Vec2 a, Vec2 b, double x0, double y0, double x1, double y1) {
  double t0 = 0, t1 = 1;
  double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - x0, x1 - a.x, a.y - y0, y1 - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return std::nullopt;
      continue;
    }
    double r = q[i] / p[i];
    if (p[i] < 0) {
      if (r > t1) return std::nullopt;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return std::nullopt;
      t1 = std::min(t1, r);
    }
  }
  return std::pair{t0, t1};
}

struct Collector {
  std::vector<Placed>& out;
  double x0, y0, x1, y1;
  bool full() const { return out.size() >= kMarkBudget; }
  void add(Placed p) {
    if (full()) return;
    if (!(p.pos.x >= x0 && p.pos.x <= x1 && p.pos.y >= y0 && p.pos.y <= y1)) return;
    out.push_back(p);
  }
};

void collect_line(const Measured& m, const map::LineMarkers& mk, float scale, Collector& c) {
  using namespace map::marker_placement;
  const auto& pts = m.points;
  const auto& cum = m.lengths;
  const size_t n = pts.size();
  const double L = double(mk.offset_along) * scale;
  const double s = std::max(double(mk.interval), 0.5) * scale;
  const double A = double(mk.average_angle) * scale;
  const double T = m.total();

  if (mk.at & kInterval) {
    for (size_t i = 0; i + 1 < n && !c.full(); ++i) {
      double a = cum[i], b = cum[i + 1];
      auto t = clip(pts[i], pts[i + 1], c.x0, c.y0, c.x1, c.y1);
      if (!t) continue;
      bool last = i + 2 == n;
      double from = a + t->first * (b - a), to = a + t->second * (b - a);
      double k = std::max(std::ceil((from - L) / s), 0.0);
      for (double d = L + k * s; d <= to && !c.full();) {
        if (d == b && !last) break;  // the next segment places it
        Placed p = position_at(m, d);
        if (A > 0) {
          Vec2 p0 = position_at(m, d - A / 2).pos, p1 = position_at(m, d + A / 2).pos;
          if (std::hypot(p1.x - p0.x, p1.y - p0.y) >= 1e-9) p.dir = unit(p0, p1);
        }
        c.add(p);
        // Far from the origin a step can vanish in rounding: stop rather than spin.
        double next = L + (++k) * s;
        if (!(next > d)) break;
        d = next;
      }
    }
  }
  if (mk.at & (kVertices | kInnerVertices)) {
    bool all = mk.at & kVertices;
    for (size_t i = 0; i < n && !c.full(); ++i) {
      if (!all && (i == 0 || i + 1 == n)) continue;
      if (L != 0) {
        c.add(position_at(m, cum[i] + L));
        continue;
      }
      Vec2 dir;
      if (i + 1 == n) {
        dir = unit(pts[n - 2], pts[n - 1]);
      } else if (i == 0) {
        dir = unit(pts[0], pts[1]);
      } else {
        Vec2 in = unit(pts[i - 1], pts[i]), out = unit(pts[i], pts[i + 1]);
        Vec2 sum{in.x + out.x, in.y + out.y};
        double l = std::hypot(sum.x, sum.y);
        dir = l < 1e-9 ? in : Vec2{sum.x / l, sum.y / l};
      }
      c.add({pts[i], dir});
    }
  }
  if ((mk.at & kFirst) && !(mk.at & kVertices)) c.add(position_at(m, L));
  if ((mk.at & kLast) && !(mk.at & kVertices)) {
    Placed p = position_at(m, T - L);
    if (L == 0) p.dir = unit(pts[n - 2], pts[n - 1]);
    c.add(p);
  }
  if (mk.at & kMiddle) c.add(position_at(m, T / 2 + L));
  if (mk.at & kSegmentMiddles)
    for (size_t i = 0; i + 1 < n && !c.full(); ++i) c.add(position_at(m, (cum[i] + cum[i + 1]) / 2 + L));
}

}  // namespace

std::optional<Measured> measure_points(std::span<const Vec2> points) {
  Measured m;
  m.points.reserve(points.size());
  m.lengths.reserve(points.size());
  for (const Vec2& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    if (!m.points.empty()) {
      const Vec2& q = m.points.back();
      double d = std::hypot(p.x - q.x, p.y - q.y);
      if (d <= 1e-9) continue;
      m.lengths.push_back(m.lengths.back() + d);
    } else {
      m.lengths.push_back(0);
    }
    m.points.push_back(p);
  }
  if (m.points.size() < 2) return std::nullopt;
  return m;
}

Placed position_at(const Measured& line, double distance) {
  if (line.lengths.size() < 2) return {{0, 0}, {1, 0}};
  double d = std::clamp(distance, 0.0, line.total());
  if (std::isnan(d)) d = 0;
  auto it = std::upper_bound(line.lengths.begin(), line.lengths.end(), d);
  size_t i = it == line.lengths.begin() ? 0 : size_t(it - line.lengths.begin()) - 1;
  i = std::min(i, line.lengths.size() - 2);
  Vec2 a = line.points[i], b = line.points[i + 1];
  double len = line.lengths[i + 1] - line.lengths[i];
  Vec2 dir = len > 0 ? Vec2{(b.x - a.x) / len, (b.y - a.y) / len} : Vec2{1, 0};
  double along = d - line.lengths[i];
  return {{a.x + along * dir.x, a.y + along * dir.y}, dir};
}

std::vector<Placed> collect_marks(std::span<const Measured> lines, const map::LineMarkers& m, float scale,
                                  double canvas_w, double canvas_h, double margin) {
  std::vector<Placed> out;
  Collector c{out, -margin, -margin, canvas_w + margin, canvas_h + margin};
  for (const Measured& l : lines) {
    if (c.full()) break;
    collect_line(l, m, scale, c);
  }
  return out;
}

void draw(Canvas& canvas, std::span<const Measured> lines, const map::LineMarkers& m, map::Rgba colour, float width,
          float offset, float scale) {
  if (std::isnan(width)) width = 0;
  const float h = std::max(m.size, 0.0f) * scale;
  const bool outline = m.outline && m.outline->a > 0 && width > 0;
  if (colour.a == 0 && !outline) return;
  auto shape = marker_path(0, 0, std::max(h, scale) / 2, m.mark);
  if (!shape) return;

  float reach = h * 1.2f;
  if (m.mark.kind == map::MarkerShape::Kind::Char) {
    auto g = glyph_outline(m.mark.glyph.font, m.mark.glyph.ch);
    reach = g ? h * 2 * std::max(g->extent, 0.5f) : h * 1.2f;
  }
  const float stroke_px = std::max(width * scale, 0.5f);
  double margin = std::fabs(double(offset) * scale) + stroke_px + reach + 2;
  auto marks = collect_marks(lines, m, scale, canvas.width(), canvas.height(), margin);

  Stroke st;
  st.width = stroke_px;
  st.miter_limit = 4;
  st.cap = LineCap::Butt;
  st.join = LineJoin::Miter;
  const Paint fill = solid_paint(colour);
  const std::optional<Paint> line = outline ? std::optional<Paint>(solid_paint(*m.outline)) : std::nullopt;
  const double off = double(offset) * scale;
  for (const Placed& p : marks) {
    double deg = (m.rotate ? std::atan2(p.dir.y, p.dir.x) * 180 / std::numbers::pi : 0.0) + m.angle;
    double r = deg * std::numbers::pi / 180;
    float c = static_cast<float>(std::cos(r)), s = static_cast<float>(std::sin(r));
    float x = static_cast<float>(p.pos.x - off * p.dir.y), y = static_cast<float>(p.pos.y + off * p.dir.x);
    Affine t{c, s, -s, c, x, y};
    if (colour.a > 0) canvas.fill_path(*shape, fill, FillRule::NonZero, t);
    if (line) canvas.stroke_path(*shape, *line, st, t);
  }
}

}  // namespace tolvane::render::line_markers
