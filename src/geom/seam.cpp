#include "geom/seam.hpp"

#include <cmath>
#include <numbers>

namespace tolvane::geom {
namespace {

constexpr double kDeg = std::numbers::pi / 180;

bool closed(std::span<const LonLat> r) {
  return r.size() >= 2 && r.front().lon == r.back().lon && r.front().lat == r.back().lat;
}

}  // namespace

bool seam_reading_applies(std::span<const LonLat> ring) {
  bool off_seam = false;
  for (const auto& p : ring) {
    if (!std::isfinite(p.lon) || !std::isfinite(p.lat) || std::fabs(p.lon) > 180) return false;
    off_seam = off_seam || !on_seam(p.lon);
  }
  return off_seam;
}

double seam_step(double a, double b) {
  if (on_seam(a) && on_seam(b)) return 0;
  double d = b - a;
  if (d > 180) return d - 360;
  if (d < -180) return d + 360;
  return d;
}

SeamRing seam_continuous(std::span<const LonLat> ring) {
  SeamRing out;
  out.points.assign(ring.begin(), ring.end());
  if (ring.size() < 2 || !seam_reading_applies(ring)) return out;
  double x = ring[0].lon;
  for (size_t i = 1; i < ring.size(); ++i) {
    x += seam_step(ring[i - 1].lon, ring[i].lon);
    out.points[i].lon = x;
    out.changed = out.changed || x != ring[i].lon;
  }
  // The closing edge of an open ring counts towards the turn as well.
  double end = closed(ring) ? x : x + seam_step(ring.back().lon, ring.front().lon);
  out.turns = static_cast<int>(std::lround((end - ring[0].lon) / 360));
  out.changed = out.changed || out.turns != 0;
  return out;
}

std::vector<LonLat> seam_planar_ring(std::span<const LonLat> ring) {
  SeamRing s = seam_continuous(ring);
  if (s.turns == 0) return std::move(s.points);
  bool was_closed = closed(ring);
  std::vector<LonLat> pts = std::move(s.points);
  // The region between the ring and the south pole on the unit sphere; the
  // pole on the smaller side closes the ring.
  double south = 0;
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    double dl = (pts[i + 1].lon - pts[i].lon) * kDeg;
    south += dl * (1 + (std::sin(pts[i].lat * kDeg) + std::sin(pts[i + 1].lat * kDeg)) / 2);
  }
  if (!was_closed) {
    double dl = seam_step(ring.back().lon, ring.front().lon) * kDeg;
    south += dl * (1 + (std::sin(pts.back().lat * kDeg) + std::sin(pts.front().lat * kDeg)) / 2);
  }
  double pole = std::fabs(south) <= 2 * std::numbers::pi ? -90 : 90;
  // The closing edge of an open ring runs in continuous longitudes too.
  double last_lon = pts.back().lon;
  if (!was_closed) {
    last_lon += seam_step(ring.back().lon, ring.front().lon);
    pts.push_back({last_lon, ring.front().lat});
  }
  pts.push_back({last_lon, pole});
  pts.push_back({pts.front().lon, pole});
  if (was_closed) pts.push_back(pts.front());
  return pts;
}

}  // namespace tolvane::geom
