#include "map/globe_camera.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geom/extent.hpp"
#include "map/camera.hpp"

namespace tolvane::map {

namespace {

constexpr double kR = 6378137.0;
constexpr double kDeg = std::numbers::pi / 180.0;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 add(const Vec3& a, const Vec3& b, double k = 1) { return {a[0] + k * b[0], a[1] + k * b[1], a[2] + k * b[2]}; }
Vec3 scaled(const Vec3& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

double normalised_bearing(double b) {
  if (!std::isfinite(b)) return 0;
  double r = std::fmod(b, 360.0);
  if (r <= -180) r += 360;
  if (r > 180) r -= 360;
  return r;
}

}  // namespace

GlobeCamera globe_camera(const Camera& camera, double w, double h) {
  GlobeCamera g;
  double x = std::isfinite(camera.center[0]) ? camera.center[0] : 0;
  double y = std::isfinite(camera.center[1]) ? camera.center[1] : 0;
  double lam = x / kR;
  double phi = std::clamp((2 * std::atan(std::exp(y / kR)) - std::numbers::pi / 2) / kDeg, -89.0, 89.0) * kDeg;
  g.P = {std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam), std::sin(phi)};
  g.E = {-std::sin(lam), std::cos(lam), 0};
  g.N = {-std::sin(phi) * std::cos(lam), -std::sin(phi) * std::sin(lam), std::cos(phi)};
  double beta = normalised_bearing(camera.bearing) * kDeg;
  g.R0 = add(scaled(g.E, std::cos(beta)), g.N, -std::sin(beta));
  g.U0 = add(scaled(g.N, std::cos(beta)), g.E, std::sin(beta));

  double p = camera.pitch;
  if (!std::isfinite(p) || p < 1e-6) p = 0;
  p = std::min(p, 85.0) * kDeg;
  if (p == 0) {
    g.D = 6;
    g.C = scaled(g.P, 6);
    g.C_hat = g.P;
    g.U_prime = cross(g.C_hat, g.R0);
    g.F = {0, 0, -1};
    g.S = {1, 0, 0};
    g.T = {0, 1, 0};
  } else {
    g.C = add(scaled(g.P, 1 + 5 * std::cos(p)), g.U0, -5 * std::sin(p));
    g.D = length(g.C);
    g.C_hat = scaled(g.C, 1 / g.D);
    g.U_prime = cross(g.C_hat, g.R0);
    Vec3 pc = add(g.P, g.C, -1);
    Vec3 fw = scaled(pc, 1 / length(pc));
    g.F = globe::to_frame(g, fw);
    g.S = {1, 0, 0};
    g.T = cross(g.S, g.F);
  }
  double c = std::cos(phi);
  if (c <= 1e-6) c = 1e-6;
  double res = camera.res;
  g.rpx = kR / std::max(res * c, 1e-9);
  g.f = 5 * g.rpx;
  g.cx = w / 2;
  g.cy = h / 2;

  double alpha = std::asin(std::clamp(1 / g.D, -1.0, 1.0));
  double theta = std::atan2(-g.F[1], -g.F[2]);
  constexpr double kLim = std::numbers::pi / 2 - 0.001;
  double t1 = std::tan(std::clamp(theta - alpha, -kLim, kLim));
  double t2 = std::tan(std::clamp(theta + alpha, -kLim, kLim));
  g.middle_y = g.cy - (t1 + t2) * g.f / 2;
  g.half_height = (t2 - t1) * g.f / 2;
  if (g.F[0] == 0 && g.F[1] == 0 && g.F[2] == -1) {
    g.half_width = std::sqrt((g.D - 1) / (g.D + 1)) * g.rpx;
  } else {
    double k = std::sqrt(std::max(0.0, 1 - 1 / (g.D * g.D)));
    double best = 0;
    for (int deg = 0; deg <= 180; ++deg) {
      double th = deg * kDeg;
      Vec3 d{std::cos(th) / g.D, -std::sin(th) / g.D, -k};
      double df = dot(d, g.F);
      double v = df > 1e-9 ? std::fabs(g.f * dot(d, g.S) / df) : 0;
      best = std::max(best, v);
    }
    g.half_width = best;
  }
  return g;
}

namespace {

double camera_latitude(const Camera& c) {
  double y = std::isfinite(c.center[1]) ? c.center[1] : 0;
  return std::clamp((2 * std::atan(std::exp(y / kR)) - std::numbers::pi / 2) / kDeg, -89.0, 89.0);
}

double mercator_y(double lat) {
  double p = std::clamp(lat, -85.05112878, 85.05112878) * kDeg;
  return kR * std::log(std::tan(std::numbers::pi / 4 + p / 2));
}

}  // namespace

void pan_on_globe(Camera& camera, double dx, double dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  double lat = camera_latitude(camera);
  double c = std::cos(lat * kDeg);
  double rpx = kR / std::max(camera.res * std::max(c, 1e-6), 1e-9);
  c = std::max(c, 0.2);
  double k = std::isfinite(camera.pitch) && camera.pitch >= 1e-6 ? std::max(std::cos(std::min(camera.pitch, 85.0) * kDeg), 0.05) : 1;
  double dyk = dy / k;
  double b = normalised_bearing(camera.bearing) * kDeg;
  double east = dx * std::cos(b) - dyk * std::sin(b);
  double north = dyk * std::cos(b) + dx * std::sin(b);
  double new_lat = std::clamp(lat + north / rpx / kDeg, -85.0, 85.0);
  double lon = (std::isfinite(camera.center[0]) ? camera.center[0] : 0) / kR / kDeg;
  double wrapped = std::fmod(lon - east / (rpx * c) / kDeg + 540, 360.0);
  if (wrapped < 0) wrapped += 360;
  double new_lon = wrapped - 180;
  double old_cos = std::cos(lat * kDeg), new_cos = std::cos(new_lat * kDeg);
  camera.center = {new_lon * kDeg * kR, mercator_y(new_lat)};
  if (old_cos > 0 && new_cos > 0) camera.res *= old_cos / new_cos;
  camera.normalize_on_globe();
}

void fit_globe_box(Camera& camera, double west, double south, double east, double north, double w, double h) {
  if (!(west <= east) || !(south <= north) || !(w > 1) || !(h > 1)) return;
  if (east - west <= 100 && north - south <= 70) {
    camera.fit_lon_lat_box(geom::Extent{west, south, east, north}, w, h);
    return;
  }
  double lat = std::clamp((south + north) / 2, -60.0, 60.0);
  double rpx = 0.44 * std::min(w, h) / 0.8451542547285166;
  camera.res = kR / rpx / std::max(std::cos(lat * kDeg), 0.05);
  camera.center = {(west + east) / 2 * kDeg * kR, mercator_y(lat)};
  camera.normalize_on_globe();
}

namespace globe {

Vec3 unit_vector(double lon_deg, double lat_deg) {
  double l = lon_deg * kDeg, p = lat_deg * kDeg;
  return {std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)};
}

Vec3 to_frame(const GlobeCamera& g, const Vec3& q) { return {dot(q, g.R0), dot(q, g.U_prime), dot(q, g.C_hat)}; }

std::pair<double, double> frame_to_screen(const GlobeCamera& g, const Vec3& fq) {
  Vec3 q{fq[0], fq[1], fq[2] - g.D};
  double depth = std::max(dot(q, g.F), 1e-9);
  return {g.cx + g.f * dot(q, g.S) / depth, g.cy - g.f * dot(q, g.T) / depth};
}

std::optional<std::pair<double, double>> unit_to_screen(const GlobeCamera& g, const Vec3& q) {
  if (!(dot(q, g.C_hat) > 1 / g.D)) return std::nullopt;
  return frame_to_screen(g, to_frame(g, q));
}

std::optional<std::pair<double, double>> lon_lat_to_screen(const GlobeCamera& g, double lon, double lat) {
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  return unit_to_screen(g, unit_vector(lon, lat));
}

std::optional<std::pair<double, double>> screen_to_lon_lat(const GlobeCamera& g, double x, double y) {
  double u = (x - g.cx) / g.f, v = (g.cy - y) / g.f;
  Vec3 d = add(add(g.F, g.S, u), g.T, v);
  double a = dot(d, d), b = 2 * g.D * d[2], c = g.D * g.D - 1;
  double disc = b * b - 4 * a * c;
  if (!(a > 0) || !std::isfinite(disc) || disc < 0) return std::nullopt;
  double t = (-b - std::sqrt(disc)) / (2 * a);
  if (!(t > 0)) return std::nullopt;
  Vec3 hit{t * d[0], t * d[1], g.D + t * d[2]};
  Vec3 world = add(add(scaled(g.R0, hit[0]), g.U_prime, hit[1]), g.C_hat, hit[2]);
  double lon = std::atan2(world[1], world[0]) / kDeg;
  double lat = std::asin(std::clamp(world[2], -1.0, 1.0)) / kDeg;
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  return std::pair{lon, lat};
}

bool box_may_be_visible(const GlobeCamera& g, double west, double south, double east, double north) {
  if (west > east) return false;
  if (east - west > 180 || north < south || north - south > 90) return north >= south;
  Vec3 m = unit_vector((west + east) / 2, (south + north) / 2);
  double mid_lat = (south + north) / 2;
  const std::pair<double, double> pts[] = {{west, south}, {east, south}, {west, north},
                                           {east, north}, {west, mid_lat}, {east, mid_lat}};
  double r = 0;
  for (auto [lon, lat] : pts) r = std::max(r, std::acos(std::clamp(dot(m, unit_vector(lon, lat)), -1.0, 1.0)));
  double hz = std::acos(1 / g.D);
  if (r + hz + 0.02 >= std::numbers::pi) return true;
  return std::acos(std::clamp(dot(m, g.C_hat), -1.0, 1.0)) <= r + hz + 0.02;
}

std::vector<Vec3> horizon_arc(const GlobeCamera& g, std::pair<double, double> a, std::pair<double, double> b) {
  double start = std::atan2(a.second, a.first);
  double turn = std::atan2(b.second, b.first) - start;
  while (turn > std::numbers::pi) turn -= 2 * std::numbers::pi;
  while (turn < -std::numbers::pi) turn += 2 * std::numbers::pi;
  int m = static_cast<int>(std::clamp(std::ceil(std::fabs(turn) / 0.05), 1.0, 128.0));
  double rad = std::sqrt(std::max(0.0, 1 - 1 / (g.D * g.D)));
  std::vector<Vec3> out;
  for (int k = 1; k < m; ++k) {
    double ang = start + k * turn / m;
    out.push_back({rad * std::cos(ang), rad * std::sin(ang), 1 / g.D});
  }
  return out;
}

std::vector<Vec3> great_circle_points(const Vec3& a, const Vec3& b, double step) {
  double c = std::acos(std::clamp(dot(a, b), -1.0, 1.0));
  if (!std::isfinite(c) || c <= step) return {b};
  int n = static_cast<int>(std::clamp(std::ceil(c / step), 1.0, 360.0));
  std::vector<Vec3> out;
  for (int k = 1; k <= n; ++k) {
    if (k == n) {
      out.push_back(b);
      break;
    }
    Vec3 q = add(a, add(b, a, -1), static_cast<double>(k) / n);
    double len = length(q);
    if (len > 0 && std::isfinite(len)) q = scaled(q, 1 / len);
    out.push_back(q);
  }
  return out;
}

}  // namespace globe
}  // namespace tolvane::map
