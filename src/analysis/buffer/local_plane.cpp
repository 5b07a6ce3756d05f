#include "analysis/buffer/local_plane.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::analysis::buffer {

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kMeanRadius = 6371008.8;
constexpr double kMercR = 6378137.0;
constexpr double kMercLat = 85.05112878;
constexpr int kMaxDepth = 12;
constexpr size_t kAllowance = 16000;

struct Vertex {
  data::Point plane;
  data::Point geo;
};

// The longitude moved by whole turns to within 180° of ref. Only the number
// of turns is taken from the rounding formula, so a longitude that needs no
// turn comes back bit for bit (rings stay exactly closed).
double unwrap_near(double lon, double ref) {
  double r = std::fmod(lon - ref + 180, 360.0);
  if (r < 0) r += 360;
  double turns = std::round((ref + r - 180 - lon) / 360);
  if (!std::isfinite(turns)) return lon;
  return turns == 0 ? lon : lon + turns * 360;
}

data::Point mercator(double lon, double lat) {
  lat = std::clamp(lat, -kMercLat, kMercLat);
  return {lon * kDeg * kMercR, std::log(std::tan(lat * kDeg * 0.5 + M_PI / 4)) * kMercR};
}

data::Point from_mercator(const data::Point& m) {
  return {m.x / kMercR / kDeg, (2 * std::atan(std::exp(m.y / kMercR)) - M_PI / 2) / kDeg};
}

struct Refiner {
  const geom::LonLat& centre;
  double tolerance;
  size_t allowance = kAllowance;
  data::Ring& out;

  Vertex at(const Vertex& a, const Vertex& b, double t) const {
    data::Point p{a.plane.x + (b.plane.x - a.plane.x) * t, a.plane.y + (b.plane.y - a.plane.y) * t};
    return {p, unproject_point(centre, p)};
  }

  bool needs_split(const Vertex& a, const Vertex& b) const {
    double dx = b.plane.x - a.plane.x, dy = b.plane.y - a.plane.y;
    double l2 = dx * dx + dy * dy;
    if (tolerance >= 3e-7 * l2) return false;
    double l = std::sqrt(l2);
    double theta = l / kMeanRadius + std::max(std::fabs(a.geo.y), std::fabs(b.geo.y)) * kDeg;
    double d = std::max(std::hypot(a.plane.x, a.plane.y), std::hypot(b.plane.x, b.plane.y)) + l;
    if (theta < 1.5533430342749532 && std::isfinite(theta) && std::isfinite(d) &&
        tolerance >= l2 * ((2 * d / kMeanRadius + std::tan(theta) + 0.1) * 1.6 / 50968070.4))
      return false;
    bool pa = std::fabs(a.geo.y) >= kMercLat, pb = std::fabs(b.geo.y) >= kMercLat;
    if (pa && pb) return false;
    if (pa != pb) return true;
    // Compare with the straight Mercator drawing of the edge.
    double blon = unwrap_near(b.geo.x, a.geo.x);
    auto ma = mercator(a.geo.x, a.geo.y), mb = mercator(blon, b.geo.y);
    for (double f : {0.25, 0.5, 0.75}) {
      auto truth = at(a, b, f).geo;
      auto drawn = from_mercator({ma.x + (mb.x - ma.x) * f, ma.y + (mb.y - ma.y) * f});
      if (geom::haversine_distance(truth.x, truth.y, drawn.x, drawn.y) > tolerance) return true;
    }
    return false;
  }

  void refine(const Vertex& a, const Vertex& b, int depth) {
    if (depth >= kMaxDepth || allowance == 0) return;
    if (!needs_split(a, b)) return;
    Vertex m = at(a, b, 0.5);
    refine(a, m, depth + 1);
    if (allowance != 0) {
      --allowance;
      out.push_back(m.geo);
    }
    refine(m, b, depth + 1);
  }
};

// The point where the planar edge crosses the meridian o, by bisection.
double crossing_latitude(const geom::LonLat& centre, const data::Point& a, const data::Point& b, double o) {
  double lo = 0, hi = 1;
  auto side = [&](const data::Point& g) { return o > 0 ? g.x >= 0 : g.x < 0; };
  auto geo_of = [&](double t) {
    auto g = unproject_point(centre, {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
    g.x = std::remainder(g.x, 360.0);
    return g;
  };
  bool start_side = side(geo_of(0));
  data::Point mid = geo_of(0.5);
  for (int i = 0; i < 50; ++i) {
    double t = (lo + hi) / 2;
    mid = geo_of(t);
    if (side(mid) == start_side) lo = t;
    else hi = t;
  }
  return mid.y;
}

data::Ring close_around_pole(const geom::LonLat& centre, data::Ring geo, double pole) {
  for (auto& p : geo) {
    if (p.x >= -180 && p.x < 180) continue;  // already in range: kept exactly
    double l = std::fmod(p.x + 180, 360.0);
    if (l < 0) l += 360;
    p.x = l - 180;
  }
  if (geo.size() > 1 && geo.front() == geo.back()) geo.pop_back();
  size_t n = geo.size();
  if (n < 2) return geo;
  // Every vertex, refined ones included, lies on a straight planar edge, so
  // the crossing is bisected between the two ends projected again.
  for (size_t k = 0; k < n; ++k) {
    size_t i = (k + n - 1) % n, j = k;  // from the last to the first, then onward
    if (std::fabs(geo[j].x - geo[i].x) <= 180) continue;
    double o = geo[i].x > 0 ? 180 : -180;
    auto pa = project_point(centre, geo[i]), pb = project_point(centre, geo[j]);
    double phi = crossing_latitude(centre, pa, pb, o);
    data::Ring out;
    out.push_back({-o, phi});
    for (size_t s = 0; s < n; ++s) out.push_back(geo[(j + s) % n]);
    out.push_back({o, phi});
    out.push_back({o, pole});
    out.push_back({-o, pole});
    out.push_back({-o, phi});
    return out;
  }
  geo.push_back(geo.front());
  return geo;
}

}  // namespace

data::Point project_point(const geom::LonLat& c, const data::Point& p) {
  auto inv = geom::geodesic_inverse(c.lon, c.lat, p.x, std::clamp(p.y, -90.0, 90.0));
  double a = inv.azimuth1 * kDeg;
  return {inv.distance * std::sin(a), inv.distance * std::cos(a)};
}

data::Ring project_ring(const geom::LonLat& c, const data::Ring& ring) {
  data::Ring out;
  out.reserve(ring.size());
  for (const auto& p : ring) out.push_back(project_point(c, p));
  return out;
}

data::Point unproject_point(const geom::LonLat& c, const data::Point& p) {
  auto g = geom::offset_point(c, p.x, p.y);
  return {g.lon, g.lat};
}

bool encloses_pole(const geom::LonLat& c, const data::Ring& ring, double pole_lat) {
  auto q = project_point(c, {0, pole_lat});
  bool inside = false;
  size_t n = ring.size();
  for (size_t i = 0, j = n ? n - 1 : 0; i < n; j = i++) {
    const auto& a = ring[i];
    const auto& b = ring[j];
    if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

data::Ring unproject_ring(const geom::LonLat& c, const data::Ring& plane, double tolerance) {
  std::vector<Vertex> v;
  v.reserve(plane.size());
  for (const auto& p : plane) v.push_back({p, unproject_point(c, p)});
  data::Ring out;
  out.reserve(plane.size());
  Refiner r{c, tolerance, kAllowance, out};
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    out.push_back(v[i].geo);
    r.refine(v[i], v[i + 1], 0);
  }
  if (!v.empty()) out.push_back(v.back().geo);
  if (encloses_pole(c, plane, 90)) return close_around_pole(c, std::move(out), 90);
  if (encloses_pole(c, plane, -90)) return close_around_pole(c, std::move(out), -90);
  for (size_t i = 1; i < out.size(); ++i) out[i].x = unwrap_near(out[i].x, out[i - 1].x);
  // A ring closed in the plane is closed in degrees too: its last vertex is
  // its first, not a copy that went once round the ring through rounding.
  if (plane.size() > 1 && plane.front() == plane.back()) out.back() = out.front();
  return out;
}

}  // namespace tolvane::analysis::buffer
