#include "map/antimeridian/split.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "data/geometry/helpers.hpp"
#include "geom/saturate.hpp"

namespace tolvane::map::antimeridian {
namespace {

constexpr double kRange = 1080;

int64_t to_world(double v) { return geom::saturate_cast<int64_t>(v); }

struct Worlds {
  int64_t lo;
  int64_t hi;  // inclusive
};

Worlds choose_worlds(double min, double max, double west) {
  int64_t l = to_world(std::floor((min - west) / 360));
  int64_t h = to_world(std::ceil((max - west) / 360));
  if (h - 1 < l) {
    int64_t k = std::llabs(l) < std::llabs(h - 1) ? l : h - 1;
    return {k, k};
  }
  return {l, h - 1};
}

bool finite_point(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

double ring_area(const Ring& r) {
  if (r.empty()) return 0;
  double s = 0;
  double x0 = r[0].x, y0 = r[0].y;
  for (size_t i = 0; i + 1 < r.size(); ++i) {
    s += (r[i].x - x0) * (r[i + 1].y - y0) - (r[i + 1].x - x0) * (r[i].y - y0);
  }
  return s * 0.5;
}

bool is_closed(const Ring& r) { return r.size() >= 2 && r.front() == r.back(); }

struct Box {
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -std::numeric_limits<double>::infinity(), max_y = max_x;
};

Box box_of(const Ring& r) {
  Box b;
  for (const auto& p : r) {
    b.min_x = std::min(b.min_x, p.x);
    b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x);
    b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

double box_distance(const Box& b, double x, double y) {
  double dx = x < b.min_x ? b.min_x - x : (x > b.max_x ? x - b.max_x : 0);
  double dy = y < b.min_y ? b.min_y - y : (y > b.max_y ? y - b.max_y : 0);
  return std::hypot(dx, dy);
}

bool inside_ring(const Ring& r, double px, double py) {
  bool in = false;
  size_t n = r.size();
  for (size_t i = 0, j = n ? n - 1 : 0; i < n; j = i++) {
    const Point& a = r[i];
    const Point& b = r[j];
    if ((py < a.y) != (py < b.y) && px < (py - b.y) * (a.x - b.x) / (a.y - b.y) + b.x) in = !in;
  }
  return in;
}

Ring sutherland_hodgman(const Ring& ring, double edge, bool keep_greater) {
  Ring out;
  if (ring.empty()) return out;
  auto inside = [&](const Point& p) { return keep_greater ? p.x >= edge : p.x <= edge; };
  auto cross = [&](const Point& a, const Point& b) {
    double y = a.y + (edge - a.x) * (b.y - a.y) / (b.x - a.x);
    return Point{edge, y};
  };
  Point prev = ring.back();
  for (const Point& cur : ring) {
    bool pi = inside(prev), ci = inside(cur);
    if (pi && ci) {
      out.push_back(cur);
    } else if (pi && !ci) {
      out.push_back(cross(prev, cur));
    } else if (!pi && ci) {
      out.push_back(cross(prev, cur));
      out.push_back(cur);
    }
    prev = cur;
  }
  return out;
}

}  // namespace

double Window::effective_margin(double y) const {
  double m = margin ? margin(y) : 0;
  if (std::isnan(m)) m = 0;
  return std::min(std::max(m, 0.0) + 0.000000001, 179.0);
}

double Window::clamp_x(double x, double y) const {
  double m = effective_margin(y);
  return std::clamp(x, west + m, west + 360 - m);
}

Point wrap_point(Point p, const Window& w) {
  if (std::isnan(p.x) || std::fabs(p.x) > kRange) return p;
  if (w.west <= p.x && p.x <= w.west + 360) {
    double m = w.margin ? w.margin(p.y) : 0;
    if (!(m > 0)) return p;
    return {w.clamp_x(p.x, p.y), p.y};
  }
  double shift = static_cast<double>(to_world(std::floor((p.x - w.west) / 360))) * 360;
  return {w.clamp_x(p.x - shift, p.y), p.y};
}

Point shift_point(Point p, const Window& w, int64_t k) {
  if (k == 0) {
    double m = w.margin ? w.margin(p.y) : 0;
    if (!(m > 0)) return p;
  }
  return {w.clamp_x(p.x - 360.0 * static_cast<double>(k), p.y), p.y};
}

namespace {

// A list of one part, moved in: a braced list would copy the part again.
template <class Part>
std::vector<Part> only(Part part) {
  std::vector<Part> out;
  out.push_back(std::move(part));
  return out;
}

}  // namespace

std::vector<Line> split_line(const Line& line, const Window& w) {
  if (line.empty()) return {Line{}};
  double min = std::numeric_limits<double>::infinity(), max = -min;
  for (const auto& p : line) {
    if (!std::isfinite(p.x)) return only(line);
    min = std::min(min, p.x);
    max = std::max(max, p.x);
  }
  if (min < -kRange || max > kRange) return only(line);
  Worlds worlds = choose_worlds(min, max, w.west);
  if (worlds.lo == worlds.hi) {
    Line out;
    out.reserve(line.size());
    for (const auto& p : line) out.push_back(shift_point(p, w, worlds.lo));
    return only(std::move(out));
  }
  std::vector<Line> pieces;
  for (int64_t k = worlds.lo; k <= worlds.hi; ++k) {
    double W = w.west + 360.0 * static_cast<double>(k), E = W + 360;
    Line run;
    auto flush = [&] {
      bool moves = false;
      for (size_t i = 1; i < run.size() && !moves; ++i) moves = run[i] != run[i - 1];
      if (run.size() >= 2 && moves) {
        for (auto& p : run) p = {w.clamp_x(p.x - 360.0 * static_cast<double>(k), p.y), p.y};
        // Copied out at its size so the run keeps its buffer for the next piece.
        pieces.emplace_back(run.begin(), run.end());
      }
      run.clear();
    };
    auto at = [&](const Point& p0, const Point& p1, double t) {
      double dx = p1.x - p0.x;
      return Point{std::clamp(p0.x + dx * t, W, E), p0.y + (p1.y - p0.y) * t};
    };
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      const Point& p0 = line[i];
      const Point& p1 = line[i + 1];
      double dx = p1.x - p0.x;
      Point start, end;
      if (dx != 0) {
        double tW = (W - p0.x) / dx, tE = (E - p0.x) / dx;
        double lo = std::isnan(tW) ? tE : std::isnan(tE) ? tW : std::min(tW, tE);
        double hi = std::isnan(tW) ? tE : std::isnan(tE) ? tW : std::max(tW, tE);
        double t0 = std::max(lo, 0.0), t1 = std::min(hi, 1.0);
        if (t1 <= t0) {
          flush();
          continue;
        }
        start = t0 <= 0 ? p0 : at(p0, p1, t0);
        end = t1 >= 1 ? p1 : at(p0, p1, t1);
      } else {
        if (!(W <= p0.x && p0.x <= E)) {
          flush();
          continue;
        }
        start = p0;
        end = p1;
      }
      if (run.empty() || run.back() != start) {
        flush();
        run.push_back(start);
      }
      run.push_back(end);
    }
    flush();
  }
  return pieces;
}

std::optional<std::vector<Ring>> split_ring_at(const Ring& ring, double seam, bool keep_east) {
  size_t n = ring.size();
  auto inside = [&](const Point& p) { return keep_east ? p.x >= seam : p.x <= seam; };
  auto outside = [&](const Point& p) { return keep_east ? p.x < seam : p.x > seam; };
  size_t s = n;
  for (size_t i = 0; i < n; ++i) {
    if (outside(ring[i])) {
      s = i;
      break;
    }
  }
  if (s == n) return std::vector<Ring>{ring};

  std::vector<Ring> pieces;
  std::optional<Ring> open;
  auto crossing = [&](const Point& a, const Point& b) {
    return Point{seam, (seam - a.x) * (b.y - a.y) / (b.x - a.x) + a.y};
  };
  for (size_t j = 0; j < n; ++j) {
    const Point& a = ring[(s + j) % n];
    const Point& b = ring[(s + j + 1) % n];
    bool ai = inside(a), bi = inside(b);
    if (ai && bi) {
      if (!open) open.emplace();
      open->push_back(b);
    } else if (!ai && bi) {
      Point c = crossing(a, b);
      open.emplace();
      if (c != b) open->push_back(c);
      open->push_back(b);
    } else if (ai && !bi) {
      if (open) {
        Point c = crossing(a, b);
        if (open->empty() || open->back() != c) open->push_back(c);
        bool off_seam = std::any_of(open->begin(), open->end(), [&](const Point& p) { return p.x != seam; });
        if (off_seam) pieces.push_back(std::move(*open));
        open.reset();
      }
    }
  }
  if (pieces.empty()) return std::vector<Ring>{};

  struct Entry {
    double y;
    bool is_end;
    size_t piece;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < pieces.size(); ++i) {
    entries.push_back({pieces[i].front().y, false, i});
    entries.push_back({pieces[i].back().y, true, i});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::strong_order(a.y, b.y) < 0;
  });
  std::vector<std::optional<size_t>> next(pieces.size());
  for (size_t i = 0; i + 1 < entries.size(); i += 2) {
    const Entry& e1 = entries[i];
    const Entry& e2 = entries[i + 1];
    if (e1.is_end == e2.is_end) return std::nullopt;
    const Entry& end = e1.is_end ? e1 : e2;
    const Entry& start = e1.is_end ? e2 : e1;
    next[end.piece] = start.piece;
  }
  std::vector<bool> used(pieces.size(), false);
  std::vector<Ring> out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (used[i]) continue;
    Ring r;
    size_t cur = i;
    while (true) {
      used[cur] = true;
      r.insert(r.end(), pieces[cur].begin(), pieces[cur].end());
      if (!next[cur]) return std::nullopt;
      cur = *next[cur];
      if (cur == i) break;
      if (used[cur]) {
        if (!r.empty()) return std::nullopt;
        break;
      }
    }
    if (!r.empty()) out.push_back(std::move(r));
  }
  return out;
}

std::vector<Ring> clip_ring_to_strip(const Ring& input, double W, double E) {
  Ring ring = input;
  bool closed = is_closed(ring);
  if (closed) ring.pop_back();
  std::vector<Ring> result;
  bool failed = false;
  if (auto west = split_ring_at(ring, W, true)) {
    for (const auto& r : *west) {
      auto east = split_ring_at(r, E, false);
      if (!east) {
        failed = true;
        break;
      }
      result.insert(result.end(), east->begin(), east->end());
    }
  } else {
    failed = true;
  }
  if (failed) result = {sutherland_hodgman(sutherland_hodgman(ring, W, true), E, false)};
  if (closed) {
    for (auto& r : result) {
      if (!r.empty()) r.push_back(r.front());
    }
  }
  return result;
}

std::vector<Polygon> split_polygon(const Polygon& input, const Window& w) {
  if (input.empty()) return {};
  // The rings are copied first only when they change here: drawing splits
  // every polygon of a layer, and most are whole and finite.
  std::optional<Polygon> changed;
  bool any_bad = false;
  for (const auto& r : input) {
    for (const auto& p : r) any_bad = any_bad || !finite_point(p);
  }
  if (any_bad) {
    changed = input;
    for (auto& r : *changed) std::erase_if(r, [](const Point& p) { return !finite_point(p); });
  }
  // Rings cut at ±180 (edges along the seam, jumps across it) become
  // continuous first, so only real crossings are cut below.
  if (auto planar = data::geometry::seam_planar_polygon(changed ? *changed : input)) changed = std::move(*planar);
  const Polygon& polygon = changed ? *changed : input;
  const Ring& exterior = polygon[0];
  if (exterior.empty()) return only(polygon);
  double min = std::numeric_limits<double>::infinity(), max = -min;
  for (const auto& p : exterior) {
    min = std::min(min, p.x);
    max = std::max(max, p.x);
  }
  if (min < -kRange || max > kRange) return only(polygon);
  Worlds worlds = choose_worlds(min, max, w.west);
  if (worlds.lo == worlds.hi) {
    Polygon out = polygon;
    for (auto& r : out) {
      for (auto& p : r) p = shift_point(p, w, worlds.lo);
    }
    return only(std::move(out));
  }
  std::vector<Polygon> result;
  for (int64_t k = worlds.lo; k <= worlds.hi; ++k) {
    double W = w.west + 360.0 * static_cast<double>(k), E = W + 360;
    std::vector<Polygon> pieces;
    for (auto& r : clip_ring_to_strip(exterior, W, E)) {
      if (r.empty() || ring_area(r) == 0) continue;
      pieces.push_back(Polygon{std::move(r)});
    }
    std::vector<Box> boxes;
    for (const auto& p : pieces) boxes.push_back(box_of(p[0]));
    auto piece_containing = [&](double x, double y) -> std::optional<size_t> {
      if (x == W || x == E) return std::nullopt;
      for (size_t i = 0; i < pieces.size(); ++i) {
        if (box_distance(boxes[i], x, y) == 0 && inside_ring(pieces[i][0], x, y)) return i;
      }
      return std::nullopt;
    };
    for (size_t h = 1; h < polygon.size(); ++h) {
      for (auto& hole : clip_ring_to_strip(polygon[h], W, E)) {
        if (hole.empty() || ring_area(hole) == 0 || pieces.empty()) continue;
        std::optional<size_t> owner;
        for (const auto& p : hole) {
          if ((owner = piece_containing(p.x, p.y))) break;
        }
        if (!owner) {
          for (size_t i = 0; i + 1 < hole.size() && !owner; ++i) {
            owner = piece_containing((hole[i].x + hole[i + 1].x) / 2, (hole[i].y + hole[i + 1].y) / 2);
          }
        }
        if (!owner) {
          Box hb = box_of(hole);
          double cx = (hb.min_x + hb.max_x) / 2, cy = (hb.min_y + hb.max_y) / 2;
          size_t best = 0;
          double best_d = box_distance(boxes[0], cx, cy);
          for (size_t i = 1; i < pieces.size(); ++i) {
            double d = box_distance(boxes[i], cx, cy);
            if (std::strong_order(d, best_d) < 0) {
              best = i;
              best_d = d;
            }
          }
          owner = best;
        }
        pieces[*owner].push_back(std::move(hole));
      }
    }
    for (auto& piece : pieces) {
      for (auto& r : piece) {
        for (auto& p : r) p = {w.clamp_x(p.x - 360.0 * static_cast<double>(k), p.y), p.y};
      }
      result.push_back(std::move(piece));
    }
  }
  return result;
}

Geometry split_geometry(const Geometry& g, double central_meridian, const std::function<double(double)>& margin) {
  if (std::isnan(central_meridian) || std::fabs(central_meridian) > kRange) return g;
  Window w{margin, central_meridian - 180};
  return std::visit(
      [&](const auto& v) -> Geometry {
        using G = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<G, Point>) {
          return wrap_point(v, w);
        } else if constexpr (std::is_same_v<G, data::MultiPoint>) {
          data::MultiPoint out;
          out.points.reserve(v.points.size());
          for (const auto& p : v.points) out.points.push_back(wrap_point(p, w));
          return out;
        } else if constexpr (std::is_same_v<G, data::MultiLineString>) {
          data::MultiLineString out;
          for (const auto& l : v.lines) {
            for (auto& piece : split_line(l, w)) out.lines.push_back(std::move(piece));
          }
          return out;
        } else {
          data::MultiPolygon out;
          for (const auto& p : v.polygons) {
            for (auto& piece : split_polygon(p, w)) out.polygons.push_back(std::move(piece));
          }
          return out;
        }
      },
      g);
}

}  // namespace tolvane::map::antimeridian
