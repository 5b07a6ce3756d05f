#include "data/geometry/helpers.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "geom/geodesic.hpp"
#include "geom/seam.hpp"

namespace tolvane::data::geometry {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

bool ring_inside(const Ring& r, double x, double y) {
  bool inside = false;
  const size_t n = r.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const Point &pi = r[i], &pj = r[j];
    if ((y < pi.y) != (y < pj.y)) {
      double cross = (y - pi.y) * (pj.x - pi.x) / (pj.y - pi.y) + pi.x;
      if (x < cross) inside = !inside;
    }
  }
  return inside;
}

double shoelace(const Ring& r) {
  if (r.size() < 3) return 0;
  double s = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const Point &a = r[i], &b = r[(i + 1) % r.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return std::fabs(s) / 2;
}

BBox finite_box(const Ring& r) {
  BBox b;
  for (const auto& p : r)
    if (std::isfinite(p.x) && std::isfinite(p.y)) b.expand(p.x, p.y);
  return b;
}

bool in_box(const Point& p, const BBox& b) {
  return b.min_x <= p.x && p.x <= b.max_x && b.min_y <= p.y && p.y <= b.max_y;
}

// Liang-Barsky clip of a segment against the box.
bool segment_meets_box(const Point& a, const Point& b, const BBox& box) {
  if (std::max(a.x, b.x) < box.min_x || std::min(a.x, b.x) > box.max_x || std::max(a.y, b.y) < box.min_y ||
      std::min(a.y, b.y) > box.max_y)
    return false;
  double t0 = 0, t1 = 1;
  auto slab = [&](double p0, double d, double lo, double hi) {
    if (d == 0) return lo <= p0 && p0 <= hi;
    double ta = (lo - p0) / d, tb = (hi - p0) / d;
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    return true;
  };
  if (!slab(a.x, b.x - a.x, box.min_x, box.max_x)) return false;
  if (!slab(a.y, b.y - a.y, box.min_y, box.max_y)) return false;
  return t0 <= t1;
}

double segment_dist2(const Point& p, const Point& a, const Point& b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double len2 = dx * dx + dy * dy;
  if (len2 == 0) return (p.x - a.x) * (p.x - a.x) + (p.y - a.y) * (p.y - a.y);
  double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
  double cx = a.x + t * dx - p.x, cy = a.y + t * dy - p.y;
  return cx * cx + cy * cy;
}

// Smallest squared distance to the open chain's segments; a single point by itself.
std::optional<double> chain_dist2(const std::vector<Point>& pts, const Point& p) {
  if (pts.empty()) return std::nullopt;
  if (pts.size() == 1) return segment_dist2(p, pts[0], pts[0]);
  std::optional<double> best;
  for (size_t i = 1; i < pts.size(); ++i) {
    double d = segment_dist2(p, pts[i - 1], pts[i]);
    if (std::isnan(d)) continue;
    if (!best || d < *best) best = d;
  }
  return best;
}

bool looks_lonlat(const Geometry& g) {
  bool any = false, ok = true;
  auto check = [&](const Point& p) {
    any = true;
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > 360 || std::fabs(p.y) > 90) ok = false;
  };
  std::visit(Overloaded{[&](const Point& p) { check(p); },
                        [&](const MultiPoint& m) { for (auto& p : m.points) check(p); },
                        [&](const MultiLineString& m) { for (auto& l : m.lines) for (auto& p : l) check(p); },
                        [&](const MultiPolygon& m) {
                          for (auto& poly : m.polygons) for (auto& r : poly) for (auto& p : r) check(p);
                        }},
             g);
  return any && ok;
}

std::vector<geom::LonLat> lonlat(const std::vector<Point>& pts) {
  std::vector<geom::LonLat> out;
  out.reserve(pts.size());
  for (const auto& p : pts) out.push_back({p.x, p.y});
  return out;
}

bool closed(const Ring& r) { return r.size() >= 2 && r.front() == r.back(); }

// The vector of points the address names, and whether it is a polygon ring.
struct Slot {
  const std::vector<Point>* pts = nullptr;
  bool ring = false;
};

Slot slot_of(const Geometry& g, const VertexRef& v) {
  return std::visit(Overloaded{[&](const Point&) { return Slot{}; },
                               [&](const MultiPoint& m) {
                                 return v.part == 0 && v.ring == 0 ? Slot{&m.points, false} : Slot{};
                               },
                               [&](const MultiLineString& m) {
                                 return v.part < m.lines.size() && v.ring == 0 ? Slot{&m.lines[v.part], false} : Slot{};
                               },
                               [&](const MultiPolygon& m) {
                                 if (v.part >= m.polygons.size() || v.ring >= m.polygons[v.part].size()) return Slot{};
                                 return Slot{&m.polygons[v.part][v.ring], true};
                               }},
                    g);
}

std::vector<Point>* mutable_slot(Geometry& g, const VertexRef& v) {
  return std::visit(Overloaded{[&](Point&) -> std::vector<Point>* { return nullptr; },
                               [&](MultiPoint& m) -> std::vector<Point>* { return &m.points; },
                               [&](MultiLineString& m) -> std::vector<Point>* { return &m.lines[v.part]; },
                               [&](MultiPolygon& m) -> std::vector<Point>* { return &m.polygons[v.part][v.ring]; }},
                    g);
}

// The largest polygon's label point, in the polygon's own coordinates.
std::optional<Point> polygon_label_point(const std::vector<const Polygon*>& polygons) {
  if (polygons.empty()) return std::nullopt;
  const Polygon* poly = polygons[0];
  if (polygons.size() > 1) {
    double best = -1;
    for (const Polygon* p : polygons) {
      double a = p->empty() ? 0 : shoelace((*p)[0]);
      if (a >= best) best = a, poly = p;
    }
  }
  if (poly->empty()) return std::nullopt;
  auto c = ring_centroid((*poly)[0]);
  if (!c) return std::nullopt;
  if (polygon_contains(*poly, c->x, c->y)) return c;

  BBox box = finite_box((*poly)[0]);
  double width = 0, height = 0;
  if (box.is_valid()) width = box.max_x - box.min_x, height = box.max_y - box.min_y;
  std::optional<Point> best;
  double best_width = 0;
  for (int i = 1; i <= 63; ++i) {
    double y = box.min_y + i * height / 64;
    ScanMask inside = scanline_inside_mask((*poly)[0], y, box);
    for (size_t h = 1; h < poly->size(); ++h) inside &= ~scanline_inside_mask((*poly)[h], y, box);
    std::optional<double> run_x;
    for (size_t j = 0; j <= 64; ++j) {
      double x = box.min_x + static_cast<double>(j) * width / 64;
      if (inside[j]) {
        if (!run_x) run_x = x;
      } else if (run_x) {
        double w = x - *run_x;
        if (!best || w > best_width) {
          best_width = w;
          best = Point{(x + *run_x) / 2, y};
        }
        run_x.reset();
      }
    }
  }
  return best ? best : c;
}

Ring planar_ring(const Ring& r) {
  auto pts = geom::seam_planar_ring(lonlat(r));
  Ring out;
  out.reserve(pts.size());
  for (const auto& p : pts) out.push_back({p.lon, p.lat});
  return out;
}

double mid_x(const Ring& r) {
  BBox b = finite_box(r);
  return b.is_valid() ? (b.min_x + b.max_x) / 2 : 0;
}

}  // namespace

// Only a step of more than 180 degrees (a jump, or an edge along the seam)
// can make the seam reading differ from the planar one.
static bool has_long_step(const Ring& r) {
  for (size_t i = 0, n = r.size(); i < n; ++i)
    if (std::fabs(r[(i + 1) % n].x - r[i].x) > 180) return true;
  return false;
}

std::optional<Polygon> seam_planar_polygon(const Polygon& polygon) {
  bool any = false;
  for (const auto& r : polygon) any = any || (has_long_step(r) && geom::seam_continuous(lonlat(r)).changed);
  if (!any) return std::nullopt;
  Polygon out;
  out.reserve(polygon.size());
  for (const auto& r : polygon) out.push_back(planar_ring(r));
  // A hole read from another starting side lies a whole turn away.
  if (!out.empty() && !out[0].empty()) {
    double centre = mid_x(out[0]);
    for (size_t h = 1; h < out.size(); ++h) {
      double shift = std::round((centre - mid_x(out[h])) / 360) * 360;
      if (shift != 0)
        for (auto& p : out[h]) p.x += shift;
    }
  }
  return out;
}

std::optional<Point> ring_centroid(const Ring& ring) {
  const size_t n = ring.size();
  double a = 0, cx = 0, cy = 0;
  if (n >= 3) {
    for (size_t i = 0; i < n; ++i) {
      const Point &p = ring[i], &q = ring[(i + 1) % n];
      double c = p.x * q.y - q.x * p.y;
      a += c;
      cx += (p.x + q.x) * c;
      cy += (p.y + q.y) * c;
    }
    a /= 2;
  }
  if (std::fabs(a) < 1e-12) {
    if (n == 0) return std::nullopt;
    double sx = 0, sy = 0;
    for (const auto& p : ring) sx += p.x, sy += p.y;
    return Point{sx / static_cast<double>(n), sy / static_cast<double>(n)};
  }
  return Point{cx / (6 * a), cy / (6 * a)};
}

ScanMask scanline_inside_mask(const Ring& ring, double y, const BBox& box) {
  ScanMask mask;
  const size_t n = ring.size();
  if (n < 3) return mask;
  bool valid = box.is_valid();
  auto col_x = [&](size_t j) {
    return valid ? box.min_x + static_cast<double>(j) * (box.max_x - box.min_x) / 64 : box.min_x;
  };
  for (size_t i = 0, prev = n - 1; i < n; prev = i++) {
    const Point &pi = ring[i], &pp = ring[prev];
    if ((pi.y > y) == (pp.y > y)) continue;
    double cross = (y - pi.y) * (pp.x - pi.x) / (pp.y - pi.y) + pi.x;
    size_t lo = 0, hi = 65;  // first column whose x is not left of the crossing
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (col_x(mid) < cross)
        lo = mid + 1;
      else
        hi = mid;
    }
    for (size_t j = 0; j < lo; ++j) mask.flip(j);
  }
  return mask;
}

bool polygon_contains(const Polygon& rings, double x, double y) {
  if (rings.empty() || rings[0].size() < 3) return false;
  if (!ring_inside(rings[0], x, y)) return false;
  for (size_t h = 1; h < rings.size(); ++h)
    if (rings[h].size() >= 3 && ring_inside(rings[h], x, y)) return false;
  return true;
}

std::optional<Point> representative_point(const Geometry& g) {
  return std::visit(
      Overloaded{
          [](const Point& p) -> std::optional<Point> { return p; },
          [](const MultiPoint& m) -> std::optional<Point> {
            if (m.points.empty()) return std::nullopt;
            return m.points[0];
          },
          [](const MultiLineString& m) -> std::optional<Point> {
            if (m.lines.empty()) return std::nullopt;
            const Line* best = &m.lines[0];
            for (const auto& l : m.lines)
              if (l.size() >= best->size()) best = &l;
            if (best->empty()) return std::nullopt;
            return (*best)[best->size() / 2];
          },
          [](const MultiPolygon& m) -> std::optional<Point> {
            // Polygons cut at the seam are read in continuous longitudes and
            // the point is brought back into [-180, 180].
            std::vector<Polygon> read;
            read.reserve(m.polygons.size());
            bool seam = false;
            for (const auto& p : m.polygons) {
              if (auto planar = seam_planar_polygon(p)) {
                read.push_back(std::move(*planar));
                seam = true;
              } else {
                read.push_back({});
              }
            }
            std::vector<const Polygon*> polys;
            polys.reserve(m.polygons.size());
            for (size_t i = 0; i < m.polygons.size(); ++i)
              polys.push_back(seam && !read[i].empty() ? &read[i] : &m.polygons[i]);
            auto p = polygon_label_point(polys);
            if (p && seam) {
              if (p->x > 180) p->x -= 360;
              if (p->x < -180) p->x += 360;
            }
            return p;
          }},
      g);
}

bool intersects_box(const Geometry& g, const BBox& box) {
  BBox gb = bbox(g);
  if (!gb.is_valid() || !box.is_valid()) return false;
  if (gb.max_x < box.min_x || gb.min_x > box.max_x || gb.max_y < box.min_y || gb.min_y > box.max_y) return false;
  return std::visit(
      Overloaded{[&](const Point& p) { return in_box(p, box); },
                 [&](const MultiPoint& m) {
                   for (const auto& p : m.points)
                     if (in_box(p, box)) return true;
                   return false;
                 },
                 [&](const MultiLineString& m) {
                   for (const auto& l : m.lines)
                     for (const auto& p : l)
                       if (in_box(p, box)) return true;
                   for (const auto& l : m.lines)
                     for (size_t i = 1; i < l.size(); ++i)
                       if (segment_meets_box(l[i - 1], l[i], box)) return true;
                   return false;
                 },
                 [&](const MultiPolygon& m) {
                   for (const auto& poly : m.polygons)
                     for (const auto& r : poly)
                       for (const auto& p : r)
                         if (in_box(p, box)) return true;
                   double cx = (box.min_x + box.max_x) / 2, cy = (box.min_y + box.max_y) / 2;
                   for (const auto& poly : m.polygons)
                     if (polygon_contains(poly, cx, cy)) return true;
                   for (const auto& poly : m.polygons)
                     for (const auto& r : poly)
                       for (size_t i = 0; i < r.size(); ++i)
                         if (segment_meets_box(r[i], r[(i + 1) % r.size()], box)) return true;
                   return false;
                 }},
      g);
}

bool within_distance(const Geometry& g, double x, double y, double radius) {
  const double r2 = radius * radius;
  const Point q{x, y};
  return std::visit(
      Overloaded{[&](const Point& p) { return segment_dist2(q, p, p) <= r2; },
                 [&](const MultiPoint& m) {
                   for (const auto& p : m.points)
                     if (segment_dist2(q, p, p) <= r2) return true;
                   return false;
                 },
                 [&](const MultiLineString& m) {
                   for (const auto& l : m.lines) {
                     auto d = chain_dist2(l, q);
                     if (d && *d <= r2) return true;
                   }
                   return false;
                 },
                 [&](const MultiPolygon& m) {
                   for (const auto& poly : m.polygons) {
                     if (polygon_contains(poly, x, y)) return true;
                     for (const auto& r : poly) {
                       auto d = chain_dist2(r, q);
                       if (d && *d <= r2) return true;
                     }
                   }
                   return false;
                 }},
      g);
}

uint64_t vertex_count(const Geometry& g) {
  return std::visit(Overloaded{[](const Point&) -> uint64_t { return 1; },
                               [](const MultiPoint& m) -> uint64_t { return m.points.size(); },
                               [](const MultiLineString& m) -> uint64_t {
                                 uint64_t n = 0;
                                 for (const auto& l : m.lines) n += l.size();
                                 return n;
                               },
                               [](const MultiPolygon& m) -> uint64_t {
                                 uint64_t n = 0;
                                 for (const auto& p : m.polygons)
                                   for (const auto& r : p) n += r.size();
                                 return n;
                               }},
                    g);
}

std::optional<double> geodesic_measure(const Geometry& g, MeasureKind kind) {
  if (std::holds_alternative<Point>(g)) return std::nullopt;
  if (!looks_lonlat(g)) return std::nullopt;
  if (const auto* m = std::get_if<MultiLineString>(&g)) {
    if (kind != MeasureKind::Length) return std::nullopt;
    double sum = 0;
    for (const auto& l : m->lines) sum += geom::geodesic_path_length(lonlat(l));
    return sum;
  }
  if (const auto* m = std::get_if<MultiPolygon>(&g)) {
    if (kind == MeasureKind::Length) return std::nullopt;
    double sum = 0;
    for (const auto& poly : m->polygons) {
      for (size_t r = 0; r < poly.size(); ++r) {
        auto measure = geom::ring_area_and_length(lonlat(poly[r]));
        if (kind == MeasureKind::Perimeter)
          sum += measure.perimeter;
        else
          sum += r == 0 ? measure.area : -measure.area;
      }
    }
    return sum;
  }
  return std::nullopt;
}

std::optional<Point> vertex_at(const Geometry& g, const VertexRef& v) {
  if (const auto* p = std::get_if<Point>(&g)) {
    if (v.part == 0 && v.ring == 0 && v.index == 0) return *p;
    return std::nullopt;
  }
  Slot s = slot_of(g, v);
  if (!s.pts || v.index >= s.pts->size()) return std::nullopt;
  if (s.ring && closed(*s.pts) && v.index == s.pts->size() - 1) return std::nullopt;
  return (*s.pts)[v.index];
}

std::optional<Geometry> move_vertex(const Geometry& g, const VertexRef& v, double x, double y) {
  if (!vertex_at(g, v)) return std::nullopt;
  if (std::holds_alternative<Point>(g)) return Geometry{Point{x, y}};
  bool ring = slot_of(g, v).ring;
  Geometry out = g;
  auto& pts = *mutable_slot(out, v);
  bool was_closed = ring && closed(pts);
  pts[v.index] = {x, y};
  if (was_closed && v.index == 0) pts.back() = {x, y};
  return out;
}

std::optional<Geometry> insert_vertex(const Geometry& g, const VertexRef& v, double x, double y) {
  if (std::holds_alternative<Point>(g) || std::holds_alternative<MultiPoint>(g)) return std::nullopt;
  if (!vertex_at(g, v)) return std::nullopt;
  Geometry out = g;
  auto& pts = *mutable_slot(out, v);
  pts.insert(pts.begin() + static_cast<std::ptrdiff_t>(v.index + 1), Point{x, y});
  return out;
}

std::expected<Geometry, std::string> delete_vertex(const Geometry& g, const VertexRef& v) {
  if (!vertex_at(g, v)) return std::unexpected("no such vertex");
  if (std::holds_alternative<Point>(g)) return std::unexpected("a point has only one vertex");
  Slot s = slot_of(g, v);
  bool was_closed = s.ring && closed(*s.pts);
  size_t distinct = s.pts->size() - (was_closed ? 1 : 0);
  if (std::holds_alternative<MultiPoint>(g) && distinct <= 1)
    return std::unexpected("a multipoint keeps at least one point");
  if (std::holds_alternative<MultiLineString>(g) && distinct <= 2)
    return std::unexpected("a line keeps at least two vertices");
  if (s.ring && distinct <= 3) return std::unexpected("a polygon ring keeps at least three vertices");
  Geometry out = g;
  auto& pts = *mutable_slot(out, v);
  pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(v.index));
  if (was_closed && v.index == 0) pts.back() = pts.front();
  return out;
}

bool all_finite(const Geometry& g) {
  bool ok = true;
  auto pt = [&](const Point& p) { ok = ok && std::isfinite(p.x) && std::isfinite(p.y); };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Point>) pt(x);
        else if constexpr (std::is_same_v<T, MultiPoint>) for (const auto& p : x.points) pt(p);
        else if constexpr (std::is_same_v<T, MultiLineString>)
          for (const auto& l : x.lines) for (const auto& p : l) pt(p);
        else
          for (const auto& poly : x.polygons) for (const auto& r : poly) for (const auto& p : r) pt(p);
      },
      g);
  return ok;
}

void fit_capacity(Geometry& g) {
  auto fit = [](auto& v) { v.shrink_to_fit(); };
  if (auto* mp = std::get_if<MultiPoint>(&g)) {
    fit(mp->points);
  } else if (auto* ml = std::get_if<MultiLineString>(&g)) {
    for (auto& l : ml->lines) fit(l);
    fit(ml->lines);
  } else if (auto* pg = std::get_if<MultiPolygon>(&g)) {
    for (auto& poly : pg->polygons) {
      for (auto& ring : poly) fit(ring);
      fit(poly);
    }
    fit(pg->polygons);
  }
}

}  // namespace tolvane::data::geometry
