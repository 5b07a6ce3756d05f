#include "geom/geodesic.hpp"

#include "geom/seam.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>
#include <GeographicLib/PolygonArea.hpp>

namespace tolvane::geom {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kRad = 57.29577951308232;
constexpr double kTwiceMeanRadius = 12742017.6;
constexpr double kMeanRadius = 6371008.8;
constexpr double kHalfSphere = 255032940486435.94;
constexpr double kEllipsoidArea = 510065621724079.0;
constexpr double kAuthalicR2 = 40589732499314.76;
constexpr double kE = 0.08181919084262149;
constexpr double kE2 = 0.006694379990141316;
constexpr double kOneMinusE2 = 0.9933056200098587;
constexpr double kQp = 1.9955310875028367;
constexpr double kMercR = 6378137.0;
constexpr double kMercHalf = 20037508.342789244;
constexpr double kMercLat = 85.05112878;
constexpr double kTiny = 1e-12;

const GeographicLib::Geodesic& wgs84_geodesic() {
  static const GeographicLib::Geodesic g(6378137.0, 1 / 298.257223563);
  return g;
}

double clamp_lat(double lat) { return std::isnan(lat) ? lat : std::clamp(lat, -90.0, 90.0); }

bool finite4(double a, double b, double c, double d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

double wrap_if_between(double d) { return (std::fabs(d) > 180 && std::fabs(d) < 360) ? wrap_degrees(d) : d; }

double authalic_sine(double lat) {
  double s = std::sin(std::clamp(lat, -90.0, 90.0) * kDeg);
  double q = kOneMinusE2 * (s / (1 - kE2 * s * s) + std::log1p(2 * kE * s / (1 - kE * s)) / (2 * kE));
  return q / kQp;
}

LonLat walk(double lon, double lat, double east, double north) {
  if (!std::isfinite(east) || !std::isfinite(north)) return {NAN, NAN};
  double azimuth = std::atan2(east, north) * kRad;
  double distance = std::hypot(east, north);
  double lat2, lon2;
  wgs84_geodesic().Line(lat, lon, azimuth).Position(distance, lat2, lon2);
  return {lon + wrap_degrees(lon2 - lon), lat2};
}

}  // namespace

double wrap_degrees(double x) {
  double r = std::fmod(x + 180, 360);
  if (r < 0) r += 360;
  double out = r - 180;
  return std::isfinite(out) ? out : 0;
}

double haversine_distance(double lon1, double lat1, double lon2, double lat2) {
  double p1 = lat1 * kDeg, p2 = lat2 * kDeg;
  double dp = p2 - p1, dl = (lon2 - lon1) * kDeg;
  double h = std::pow(std::sin(dp / 2), 2) + std::cos(p1) * std::cos(p2) * std::pow(std::sin(dl / 2), 2);
  return std::asin(std::min(1.0, std::sqrt(h))) * kTwiceMeanRadius;
}

double haversine_path_length(std::span<const LonLat> path) {
  double sum = 0;
  for (size_t i = 1; i < path.size(); ++i)
    sum += haversine_distance(path[i - 1].lon, path[i - 1].lat, path[i].lon, path[i].lat);
  return sum;
}

double geodesic_distance(double lon1, double lat1, double lon2, double lat2) {
  if (!finite4(lon1, lat1, lon2, lat2)) return NAN;
  double s12;
  wgs84_geodesic().Inverse(clamp_lat(lat1), lon1, clamp_lat(lat2), lon2, s12);
  return s12;
}

GeodesicInverse geodesic_inverse(double lon1, double lat1, double lon2, double lat2) {
  if (!finite4(lon1, lat1, lon2, lat2)) return {NAN, NAN, NAN};
  double s12, a1, a2;
  wgs84_geodesic().Inverse(clamp_lat(lat1), lon1, clamp_lat(lat2), lon2, s12, a1, a2);
  return {s12, a1, a2};
}

double geodesic_path_length(std::span<const LonLat> path) {
  double sum = -0.0;
  for (size_t i = 1; i < path.size(); ++i) {
    const auto &a = path[i - 1], &b = path[i];
    if (!finite4(a.lon, a.lat, b.lon, b.lat))
      sum = NAN;
    else
      sum += geodesic_distance(a.lon, a.lat, b.lon, b.lat);
  }
  return sum;
}

GeodesicDirect geodesic_direct(double lon, double lat, double azimuth, double distance) {
  if (!finite4(lon, lat, azimuth, distance)) return {NAN, NAN, NAN};
  double lat2, lon2, azi2;
  wgs84_geodesic().Line(clamp_lat(lat), lon, azimuth).Position(distance, lat2, lon2, azi2);
  return {lon2, lat2, azi2};
}

LonLat geodesic_destination(double lon, double lat, double bearing, double distance) {
  double east = std::sin(bearing * kDeg) * distance;
  double north = std::cos(bearing * kDeg) * distance;
  return walk(lon, clamp_lat(lat), east, north);
}

LonLat offset_point(LonLat from, double east, double north) { return walk(from.lon, from.lat, east, north); }

LonLat great_circle_interpolate(double lon1, double lat1, double lon2, double lat2, double t) {
  double l1 = lon1 * kDeg, p1 = lat1 * kDeg, l2 = lon2 * kDeg, p2 = lat2 * kDeg;
  double ax = std::cos(l1) * std::cos(p1), ay = std::sin(l1) * std::cos(p1), az = std::sin(p1);
  double bx = std::cos(l2) * std::cos(p2), by = std::sin(l2) * std::cos(p2), bz = std::sin(p2);
  double d = std::clamp(ax * bx + ay * by + az * bz, -1.0, 1.0);
  double w = std::acos(d);
  if (w < kTiny || std::fabs(std::sin(w)) < kTiny) return {lon1 + (lon2 - lon1) * t, lat1 + (lat2 - lat1) * t};
  double sa = std::sin((1 - t) * w) / std::sin(w), sb = std::sin(t * w) / std::sin(w);
  double vx = ax * sa + bx * sb, vy = ay * sa + by * sb, vz = az * sa + bz * sb;
  double h = std::hypot(vx, vy), m = std::hypot(h, vz);
  if (m > kTiny) return {lon1 + wrap_degrees(std::atan2(vy, vx) * kRad - lon1), std::atan2(vz, h) * kRad};
  return {lon1, lat1};
}

std::optional<LonLat> spherical_centroid(std::span<const LonLat> points) {
  double x = 0, y = 0, z = 0;
  for (const auto& p : points) {
    if (!std::isfinite(p.lon) || !std::isfinite(p.lat)) continue;
    double l = p.lon * kDeg, f = p.lat * kDeg;
    x += std::cos(l) * std::cos(f);
    y += std::sin(l) * std::cos(f);
    z += std::sin(f);
  }
  double h = std::hypot(x, y), m = std::hypot(h, z);
  if (m > kTiny) return LonLat{std::atan2(y, x) * kRad, std::atan2(z, h) * kRad};
  return std::nullopt;
}

RingMeasure ring_area_and_length(std::span<const LonLat> ring) {
  for (const auto& p : ring)
    if (!std::isfinite(p.lon) || !std::isfinite(p.lat)) return {NAN, NAN};
  const size_t n = ring.size();
  if (n < 2) return {0, 0};
  if (n == 2) return {2 * geodesic_distance(ring[0].lon, ring[0].lat, ring[1].lon, ring[1].lat), 0};

  // An edge along the seam (180 to -180) is no step; a ring lying wholly on
  // the seam keeps its planar reading (a whole-world box).
  const bool seam_rule = seam_reading_applies(ring);
  auto along_seam = [&](const LonLat& a, const LonLat& b) { return seam_rule && on_seam(a.lon) && on_seam(b.lon); };
  bool winds = false;
  for (size_t i = 0; i < n; ++i) {
    const auto &a = ring[i], &b = ring[(i + 1) % n];
    if (std::fabs(b.lon - a.lon) >= 360 && !along_seam(a, b)) winds = true;
  }

  if (winds) {
    std::vector<LonLat> closed(ring.begin(), ring.end());
    closed.push_back(ring[0]);
    double perimeter = haversine_path_length(closed);
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto &a = ring[i], &b = ring[(i + 1) % n];
      double dl = wrap_if_between(b.lon - a.lon);
      double mean;
      if (std::fabs(b.lat - a.lat) < kTiny) {
        mean = authalic_sine(a.lat);
      } else {
        double sum = authalic_sine(a.lat) + authalic_sine(b.lat);
        for (int k = 1; k <= 31; ++k)
          sum += (k % 2 ? 4 : 2) * authalic_sine(a.lat + k * (b.lat - a.lat) * 0.03125);
        mean = sum / 96;
      }
      total += dl * kDeg * mean;
    }
    return {perimeter, std::fabs(total * kAuthalicR2)};
  }

  GeographicLib::PolygonArea poly(wgs84_geodesic());
  for (const auto& p : ring) poly.AddPoint(clamp_lat(p.lat), p.lon);
  double perimeter = 0, area = 0;
  poly.Compute(false, true, perimeter, area);
  double g = std::fabs(area);

  double s = 0, turn = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto &a = ring[i], &b = ring[(i + 1) % n];
    double dl = along_seam(a, b) ? 0 : wrap_if_between(b.lon - a.lon);
    turn += dl;
    s += dl * kDeg * (2 + std::sin(a.lat * kDeg) + std::sin(b.lat * kDeg));
  }
  // A ring round a pole parts the globe in two and the estimate only sees
  // the side towards the south pole: take the smaller region, as for a
  // ring at the mirrored latitude.
  if (std::fabs(turn) > 180) return {perimeter, g};
  double spherical = std::fabs(s * kMeanRadius * kMeanRadius * 0.5);
  return {perimeter, spherical > kHalfSphere ? kEllipsoidArea - g : g};
}

Extent lonlat_extent_to_mercator(const Extent& e) {
  if (!(e.max_x >= e.min_x) || !(e.max_y >= e.min_y)) return e;
  auto y_of = [](double lat) {
    lat = std::clamp(lat, -kMercLat, kMercLat);
    return std::log(std::tan(lat * kDeg / 2 + M_PI / 4)) * kMercR;
  };
  double y1 = y_of(e.min_y), y2 = y_of(e.max_y);
  double x1, x2;
  if (std::isfinite(e.min_x) && std::isfinite(e.max_x) && e.max_x - e.min_x >= 360) {
    x1 = -kMercHalf, x2 = kMercHalf;
  } else {
    x1 = e.min_x * kDeg * kMercR, x2 = e.max_x * kDeg * kMercR;
  }
  return Extent{std::fmin(x1, x2), std::fmin(y1, y2), std::fmax(x1, x2), std::fmax(y1, y2)};
}

}  // namespace tolvane::geom
