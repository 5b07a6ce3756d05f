// HATCH boundaries: the boundary paths (polylines and edge lists) read as rings
// in the hatch's object coordinates. The pattern, seeds and fill aren't read.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "data/formats/dxf/model.hpp"
#include "geom/saturate.hpp"

namespace tolvane::data::dxf {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kMaxCount = 1'000'000;
constexpr size_t kReserve = 65'536;
constexpr size_t kMaxRingPoints = 1'000'000;

// One cursor over the hatch's records; every failure gives nothing for the whole hatch.
struct Cursor {
  const std::vector<GroupRecord>& r;
  size_t pos = 0;

  std::optional<double> next(int32_t code) {
    while (pos < r.size()) {
      const GroupRecord& g = r[pos++];
      if (g.code == code) return parse_float(g.value);
    }
    return std::nullopt;
  }
  // The record at the position, only when it has this code.
  bool direct(int32_t code, std::optional<double>& value) {
    if (pos < r.size() && r[pos].code == code) {
      value = parse_float(r[pos].value);
      ++pos;
      return true;
    }
    return false;
  }
  std::optional<size_t> count(int32_t code) {
    auto v = next(code);
    if (!v || *v < 0 || *v > kMaxCount) return std::nullopt;
    return static_cast<size_t>(*v);
  }
  std::optional<std::pair<double, double>> point(int32_t code) {
    auto x = next(code);
    if (!x) return std::nullopt;
    auto y = next(code + 10);
    if (!y) return std::nullopt;
    return std::pair{*x, *y};
  }
};

double wrap360(double a) {
  double m = std::fmod(a, 360.0);
  return m < 0 ? m + 360.0 : m;
}

std::vector<P3> hatch_ellipse_points(double cx, double cy, double mx, double my, double nx, double ny, double s,
                                     double e, double z) {
  double n = std::ceil((e - s) / 360.0 * 72);
  size_t segments = !(n >= 2) ? 2 : static_cast<size_t>(std::min(n, 72.0));
  std::vector<P3> out;
  out.reserve(segments + 1);
  for (size_t i = 0; i <= segments; ++i) {
    double t = ((static_cast<double>(i) * (e - s)) / static_cast<double>(segments) + s) * kPi / 180.0;
    out.push_back({cx + std::cos(t) * mx + std::sin(t) * nx, cy + std::cos(t) * my + std::sin(t) * ny, z});
  }
  return out;
}

std::optional<std::vector<P3>> edge(Cursor& c, double z) {
  auto type = c.next(72);
  if (!type) return std::nullopt;
  int64_t t = geom::saturate_cast<int64_t>(*type);
  if (t == 1) {
    auto a = c.point(10);
    if (!a) return std::nullopt;
    auto b = c.point(11);
    if (!b) return std::nullopt;
    return std::vector<P3>{{a->first, a->second, z}, {b->first, b->second, z}};
  }
  if (t == 2 || t == 3) {
    auto centre = c.point(10);
    if (!centre) return std::nullopt;
    std::optional<std::pair<double, double>> major;
    if (t == 3) {
      major = c.point(11);
      if (!major) return std::nullopt;
    }
    auto r = c.next(40);
    if (!r) return std::nullopt;
    auto start = c.next(50);
    if (!start) return std::nullopt;
    auto end = c.next(51);
    if (!end) return std::nullopt;
    std::optional<double> ccw;
    if (c.direct(73, ccw) && ccw && *ccw == 0) {
      double s = *start;
      start = -*end;
      end = -s;
    }
    if (t == 2) {
      double s = wrap360(*start) * kPi / 180.0;
      double sweep_deg = std::fmod(*end - *start, 360.0);
      if (sweep_deg < 0) sweep_deg += 360.0;
      double sweep = sweep_deg * kPi / 180.0;
      if (!std::isfinite(sweep) || !(sweep_deg > 1e-12)) sweep = 2 * kPi;
      return arc_points(centre->first, centre->second, *r, s, sweep, z);
    }
    double s = wrap360(*start);
    double e = wrap360(*end);
    double sweep = wrap360(e - s);
    if (!std::isfinite(sweep) || !(sweep > 1e-12)) sweep = 360.0;
    double k = *r;
    return hatch_ellipse_points(centre->first, centre->second, major->first, major->second, k * -major->second,
                                k * major->first, s, s + sweep, z);
  }
  if (t == 4) {
    auto degree = c.count(94);
    if (!degree) return std::nullopt;
    std::optional<double> v;
    bool rational = c.direct(73, v) && v && *v != 0;
    c.direct(74, v);
    auto knots_n = c.count(95);
    if (!knots_n) return std::nullopt;
    auto control_n = c.count(96);
    if (!control_n) return std::nullopt;
    std::vector<double> knots;
    knots.reserve(std::min(*knots_n, kReserve));
    for (size_t i = 0; i < *knots_n; ++i) {
      auto k = c.next(40);
      if (!k) return std::nullopt;
      knots.push_back(*k);
    }
    std::vector<P3> control;
    std::vector<double> weights;
    control.reserve(std::min(*control_n, kReserve));
    for (size_t i = 0; i < *control_n; ++i) {
      auto p = c.point(10);
      if (!p) return std::nullopt;
      control.push_back({p->first, p->second, z});
      if (rational) {
        std::optional<double> w;
        weights.push_back(c.direct(42, w) && w ? *w : 1.0);
      }
    }
    size_t segments = std::clamp<size_t>(8 * control.size(), 16, 4000);
    auto pts = nurbs_points(static_cast<int64_t>(*degree), knots, control, weights, segments);
    if (!pts) return control;
    return pts;
  }
  return std::nullopt;
}

double distance(const P3& a, const P3& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

std::optional<std::vector<P3>> edge_path(Cursor& c, double z) {
  auto edges = c.count(93);
  if (!edges) return std::nullopt;
  std::vector<P3> ring;
  for (size_t i = 0; i < *edges; ++i) {
    auto e = edge(c, z);
    if (!e) return std::nullopt;
    if (ring.empty()) {
      ring = std::move(*e);
    } else {
      const P3 last = ring.back();
      if (e->size() >= 2 && distance(last, e->back()) < distance(last, e->front())) std::reverse(e->begin(), e->end());
      size_t from = !e->empty() && distance(last, e->front()) < 1e-9 ? 1 : 0;
      ring.insert(ring.end(), e->begin() + static_cast<std::ptrdiff_t>(from), e->end());
    }
    if (ring.size() > kMaxRingPoints) return std::nullopt;
  }
  return ring;
}

std::optional<std::vector<P3>> polyline_path(Cursor& c, double z) {
  auto bulged = c.next(72);
  if (!bulged) return std::nullopt;
  std::optional<double> ignored;
  c.direct(73, ignored);
  auto n = c.count(93);
  if (!n) return std::nullopt;
  std::vector<BulgeVertex> v;
  v.reserve(std::min(*n, kReserve));
  for (size_t i = 0; i < *n; ++i) {
    auto p = c.point(10);
    if (!p) return std::nullopt;
    double bulge = 0;
    std::optional<double> b;
    if (geom::saturate_cast<int64_t>(*bulged) != 0 && c.direct(42, b) && b) bulge = *b;
    v.push_back({p->first, p->second, z, bulge});
  }
  // A path that already repeats its first vertex at the end is closed by
  // that vertex; closing it again would double the ring's last corner. The
  // dropped vertex's own segment has no length, so its bulge draws nothing.
  if (v.size() >= 2 && v.back().x == v.front().x && v.back().y == v.front().y) v.pop_back();
  return bulge_points(v, true);
}

}  // namespace

std::optional<std::vector<std::vector<P3>>> hatch_rings(const std::vector<GroupRecord>& records) {
  double z = 0;
  if (auto p = point_from_groups(records, 10)) z = (*p)[2];
  Cursor c{records};
  auto paths = c.count(91);
  if (!paths) return std::nullopt;
  std::vector<std::vector<P3>> rings;
  for (size_t i = 0; i < *paths; ++i) {
    auto flags = c.next(92);
    if (!flags) return std::nullopt;
    bool is_polyline = (geom::saturate_cast<int64_t>(*flags) & 2) != 0;
    auto ring = is_polyline ? polyline_path(c, z) : edge_path(c, z);
    if (!ring) return std::nullopt;
    if (ring->size() >= 3) rings.push_back(std::move(*ring));
  }
  if (rings.empty()) return std::nullopt;
  return rings;
}

}  // namespace tolvane::data::dxf
