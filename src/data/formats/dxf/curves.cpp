#include <algorithm>
#include <cmath>
#include <numbers>

#include "data/formats/dxf/model.hpp"

namespace tolvane::data::dxf {
namespace {

constexpr double kTau = 2 * std::numbers::pi;

size_t arc_segments(double sweep) {
  double n = std::ceil(std::fabs(sweep) / kTau * 72);
  if (!(n >= 2)) return 2;
  return static_cast<size_t>(std::min(n, 72.0));
}

P3 cross(const P3& a, const P3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

P3 normalised(const P3& v) {
  double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(len > 0) || !std::isfinite(len)) return {0, 0, 1};
  return {v[0] / len, v[1] / len, v[2] / len};
}

}  // namespace

std::vector<P3> arc_points(double cx, double cy, double r, double start, double sweep, double z) {
  size_t n = arc_segments(sweep);
  std::vector<P3> out;
  out.reserve(n + 1);
  for (size_t i = 0; i <= n; ++i) {
    double a = (static_cast<double>(i) * sweep) / static_cast<double>(n) + start;
    out.push_back({std::cos(a) * r + cx, std::sin(a) * r + cy, z});
  }
  return out;
}

std::vector<P3> bulge_points(const std::vector<BulgeVertex>& v, bool closed) {
  std::vector<P3> out;
  if (v.empty()) return out;
  out.push_back({v[0].x, v[0].y, v[0].z});
  size_t segments = closed ? v.size() : v.size() - 1;
  for (size_t i = 0; i < segments; ++i) {
    const BulgeVertex& a = v[i];
    const BulgeVertex& b = v[(i + 1) % v.size()];
    double bulge = a.bulge;
    if (std::fabs(bulge) < 1e-9 || std::fabs(bulge) > 1e6 || !std::isfinite(bulge) || (a.x == b.x && a.y == b.y)) {
      out.push_back({b.x, b.y, b.z});
    } else {
      double dx = b.x - a.x, dy = b.y - a.y;
      double c = std::sqrt(dx * dx + dy * dy);
      double theta = 4 * std::atan(bulge);
      double r = c / std::fabs(2 * std::sin(theta / 2));
      double h = (1 - bulge * bulge) * (c / 2) / (2 * bulge);
      double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
      double cx = mx + h * (-dy) / c, cy = my + h * dx / c;
      double start = std::atan2(a.y - cy, a.x - cx);
      auto pts = arc_points(cx, cy, r, start, theta, a.z);
      for (size_t k = 1; k + 1 < pts.size(); ++k) out.push_back(pts[k]);
      out.push_back({b.x, b.y, b.z});
    }
    if (out.size() > 1'000'000) break;
  }
  return out;
}

std::optional<std::vector<P3>> nurbs_points(int64_t p, const std::vector<double>& U, const std::vector<P3>& P,
                                            const std::vector<double>& weights, size_t s) {
  const size_t m = P.size(), k = U.size();
  if (p < 1 || p > 10 || static_cast<size_t>(p) >= m || k != m + static_cast<size_t>(p) + 1) return std::nullopt;
  for (size_t j = 0; j < k; ++j) {
    if (!std::isfinite(U[j])) return std::nullopt;
    if (j + 1 < k && U[j] > U[j + 1]) return std::nullopt;
  }
  const size_t pp = static_cast<size_t>(p);
  if (!(U[pp] < U[m])) return std::nullopt;
  std::vector<P3> out;
  out.reserve(s + 1);
  std::vector<std::array<double, 4>> d(pp + 1);
  for (size_t i = 0; i <= s; ++i) {
    double u = (static_cast<double>(i) * (U[m] - U[pp])) / static_cast<double>(s) + U[pp];
    size_t j = pp;
    while (j < m - 1 && u >= U[j + 1]) ++j;
    for (size_t r = 0; r <= pp; ++r) {
      size_t c = j - pp + r;
      double w = c < weights.size() && std::isfinite(weights[c]) && weights[c] > 0 ? weights[c] : 1.0;
      d[r] = {w * P[c][0], w * P[c][1], w * P[c][2], w};
    }
    for (size_t l = 1; l <= pp; ++l) {
      for (size_t r = pp; r >= l; --r) {
        double lo = U[j - pp + r], hi = U[j - l + 1 + r];
        double alpha = hi > lo ? (u - lo) / (hi - lo) : 0.0;
        for (int q = 0; q < 4; ++q) d[r][q] = alpha * d[r][q] + (1 - alpha) * d[r - 1][q];
        if (r == l) break;
      }
    }
    if (d[pp][3] == 0) return std::nullopt;
    out.push_back({d[pp][0] / d[pp][3], d[pp][1] / d[pp][3], d[pp][2] / d[pp][3]});
  }
  return out;
}

Matrix ocs_matrix(P3 n) {
  n = normalised(n);
  Matrix m{};
  if (std::fabs(n[0]) < 1e-12 && std::fabs(n[1]) < 1e-12 && std::fabs(n[2] - 1) < 1e-12) {
    m[0] = {1, 0, 0, 0};
    m[1] = {0, 1, 0, 0};
    m[2] = {0, 0, 1, 0};
    return m;
  }
  P3 ax = (std::fabs(n[0]) < 1.0 / 64 && std::fabs(n[1]) < 1.0 / 64) ? cross({0, 1, 0}, n) : cross({0, 0, 1}, n);
  ax = normalised(ax);
  P3 ay = normalised(cross(n, ax));
  for (int r = 0; r < 3; ++r) m[r] = {ax[r], ay[r], n[r], 0};
  return m;
}

P3 transform_point(const Matrix& m, const P3& p) {
  P3 out;
  for (int r = 0; r < 3; ++r) out[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
  return out;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      double v = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
      if (c == 3) v += a[r][3];
      out[r][c] = v;
    }
  }
  return out;
}

}  // namespace tolvane::data::dxf
