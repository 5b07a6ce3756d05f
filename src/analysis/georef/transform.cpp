#include "analysis/georef/transform.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/text.hpp"

namespace tolvane::analysis::georef {

namespace {

constexpr size_t kMaxPoints = 1000;

using M3 = std::array<double, 9>;

M3 mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  return r;
}

double det3(const M3& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

double frobenius(const M3& m) {
  double s = 0;
  for (double v : m) s += v * v;
  return std::sqrt(s);
}

// A matrix fitted on scaled points, taken back to the points' own units.
M3 unscale(const M3& n, const CentredPoints& src, const CentredPoints& dst) {
  const M3 s{1 / src.s, 0, -src.cx / src.s, 0, 1 / src.s, -src.cy / src.s, 0, 0, 1};
  const M3 t{dst.s, 0, dst.cx, 0, dst.s, dst.cy, 0, 0, 1};
  return mul(mul(t, n), s);
}

bool well_conditioned(const M3& m) {
  const double norm = frobenius(m);
  const double det = det3(m);
  if (!std::isfinite(norm) || !std::isfinite(det)) return false;
  return !(std::fabs(det) / (norm * norm * norm) < 1e-10);
}

double radial(double r2) { return r2 > 0 ? 0.5 * r2 * std::log(r2) : 0.0; }

std::optional<GeorefTransform> fit_similarity(std::span<const XY> from, std::span<const XY> to) {
  auto [src, dst] = normalise_points(from, to);
  const size_t n = src.points.size();
  std::vector<double> a, b;
  a.reserve(n * 8);
  b.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    const auto [u, v] = src.points[i];
    const auto [U, V] = dst.points[i];
    a.insert(a.end(), {u, -v, 1, 0});
    b.push_back(U);
    a.insert(a.end(), {v, u, 0, 1});
    b.push_back(V);
  }
  auto x = least_squares(std::move(a), 2 * n, 4, std::move(b), 1);
  if (!x) return std::nullopt;
  const double sa = (*x)[0], sb = (*x)[1];
  const M3 nm{sa, -sb, (*x)[2], sb, sa, (*x)[3], 0, 0, 1};
  if (!well_conditioned(nm)) return std::nullopt;
  return MatrixTransform{unscale(nm, src, dst)};
}

std::optional<GeorefTransform> fit_projective(std::span<const XY> from, std::span<const XY> to) {
  auto [src, dst] = normalise_points(from, to);
  const size_t n = src.points.size();
  std::vector<double> a, b;
  a.reserve(n * 16);
  b.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    const auto [u, v] = src.points[i];
    const auto [U, V] = dst.points[i];
    a.insert(a.end(), {u, v, 1, 0, 0, 0, -U * u, -U * v});
    b.push_back(U);
    a.insert(a.end(), {0, 0, 0, u, v, 1, -V * u, -V * v});
    b.push_back(V);
  }
  auto h = least_squares(std::move(a), 2 * n, 8, std::move(b), 1);
  if (!h) return std::nullopt;
  const M3 hm{(*h)[0], (*h)[1], (*h)[2], (*h)[3], (*h)[4], (*h)[5], (*h)[6], (*h)[7], 1};
  if (!well_conditioned(hm)) return std::nullopt;
  return MatrixTransform{unscale(hm, src, dst)};
}

std::optional<GeorefTransform> fit_kind(TransformKind kind, std::span<const XY> from, std::span<const XY> to,
                                        bool inverse_of_forward, const std::optional<GeorefTransform>& forward) {
  if (inverse_of_forward) {
    if (!forward) return std::nullopt;
    auto inv = invert_matrix(std::get<MatrixTransform>(*forward));
    if (!inv) return std::nullopt;
    return *inv;
  }
  switch (kind) {
    case TransformKind::Similarity: return fit_similarity(from, to);
    case TransformKind::Affine: return fit_affine(from, to);
    case TransformKind::Projective: return fit_projective(from, to);
    case TransformKind::Polynomial2: return fit_polynomial(2, from, to);
    case TransformKind::Polynomial3: return fit_polynomial(3, from, to);
    case TransformKind::Spline: return fit_spline(from, to);
  }
  return std::nullopt;
}

}  // namespace

std::string_view kind_name(TransformKind kind) {
  switch (kind) {
    case TransformKind::Similarity: return "similarity";
    case TransformKind::Affine: return "affine";
    case TransformKind::Projective: return "projective";
    case TransformKind::Polynomial2: return "polynomial2";
    case TransformKind::Polynomial3: return "polynomial3";
    case TransformKind::Spline: return "spline";
  }
  return "affine";
}

uint64_t points_needed(TransformKind kind) {
  switch (kind) {
    case TransformKind::Similarity: return 2;
    case TransformKind::Affine: return 3;
    case TransformKind::Projective: return 4;
    case TransformKind::Polynomial2: return 6;
    case TransformKind::Polynomial3: return 10;
    case TransformKind::Spline: return 3;
  }
  return 3;
}

std::optional<TransformKind> parse_transform_kind(std::string_view text) {
  const std::string key = ascii_lower(trim(text));
  if (key == "similarity" || key == "helmert") return TransformKind::Similarity;
  if (key == "affine" || key == "polynomial1") return TransformKind::Affine;
  if (key == "projective") return TransformKind::Projective;
  if (key == "polynomial2") return TransformKind::Polynomial2;
  if (key == "polynomial3") return TransformKind::Polynomial3;
  if (key == "spline" || key == "tps" || key == "thinplatespline") return TransformKind::Spline;
  return std::nullopt;
}

CentredPoints normalise(std::span<const XY> points) {
  CentredPoints c;
  const double n = double(points.size());
  if (!points.empty()) {
    for (const auto& [x, y] : points) c.cx += x, c.cy += y;
    c.cx /= n;
    c.cy /= n;
    double sq = 0;
    for (const auto& [x, y] : points) sq += (x - c.cx) * (x - c.cx) + (y - c.cy) * (y - c.cy);
    c.s = std::sqrt(sq / n);
  }
  if (!std::isnormal(c.s)) c.s = 1;
  c.points.reserve(points.size());
  for (const auto& [x, y] : points) c.points.emplace_back((x - c.cx) / c.s, (y - c.cy) / c.s);
  return c;
}

std::pair<CentredPoints, CentredPoints> normalise_points(std::span<const XY> from, std::span<const XY> to) {
  return {normalise(from), normalise(to)};
}

std::optional<std::vector<double>> least_squares(std::vector<double> a, size_t rows, size_t columns,
                                                 std::vector<double> b, size_t rhs) {
  if (rows < columns || a.size() != rows * columns || b.size() != rows * rhs) return std::nullopt;
  auto A = [&](size_t i, size_t j) -> double& { return a[i * columns + j]; };
  auto B = [&](size_t i, size_t j) -> double& { return b[i * rhs + j]; };
  std::vector<double> alpha(columns);
  for (size_t j = 0; j < columns; ++j) {
    double sq = 0;
    for (size_t i = j; i < rows; ++i) sq += A(i, j) * A(i, j);
    const double norm = std::sqrt(sq);
    if (!std::isnormal(norm)) return std::nullopt;
    const double al = A(j, j) > 0 ? -norm : norm;
    A(j, j) -= al;
    double v2 = 0;
    for (size_t i = j; i < rows; ++i) v2 += A(i, j) * A(i, j);
    if (!std::isnormal(v2)) return std::nullopt;
    for (size_t k = j + 1; k < columns; ++k) {
      double dot = 0;
      for (size_t i = j; i < rows; ++i) dot += A(i, j) * A(i, k);
      const double f = 2 * dot / v2;
      for (size_t i = j; i < rows; ++i) A(i, k) -= f * A(i, j);
    }
    for (size_t k = 0; k < rhs; ++k) {
      double dot = 0;
      for (size_t i = j; i < rows; ++i) dot += A(i, j) * B(i, k);
      const double f = 2 * dot / v2;
      for (size_t i = j; i < rows; ++i) B(i, k) -= f * A(i, j);
    }
    alpha[j] = al;
  }
  double dmax = 0;
  for (double al : alpha) dmax = std::max(dmax, std::fabs(al));
  for (double al : alpha)
    if (std::fabs(al) <= 1e-10 * dmax) return std::nullopt;
  std::vector<double> x(columns * rhs);
  for (size_t k = 0; k < rhs; ++k)
    for (size_t i = columns; i-- > 0;) {
      double s = B(i, k);
      for (size_t c = i + 1; c < columns; ++c) s -= A(i, c) * x[c * rhs + k];
      x[i * rhs + k] = s / alpha[i];
    }
  for (double v : x)
    if (!std::isfinite(v)) return std::nullopt;
  return x;
}

std::optional<GeorefTransform> fit_affine(std::span<const XY> from, std::span<const XY> to) {
  auto [src, dst] = normalise_points(from, to);
  const size_t n = src.points.size();
  std::vector<double> a, b;
  a.reserve(n * 3);
  b.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    a.insert(a.end(), {src.points[i].first, src.points[i].second, 1});
    b.insert(b.end(), {dst.points[i].first, dst.points[i].second});
  }
  auto x = least_squares(std::move(a), n, 3, std::move(b), 2);
  if (!x) return std::nullopt;
  const auto& s = *x;
  const M3 nm{s[0], s[2], s[4], s[1], s[3], s[5], 0, 0, 1};
  return MatrixTransform{unscale(nm, src, dst)};
}

std::vector<double> polynomial_terms(uint8_t degree, double u, double v) {
  std::vector<double> t{1, u, v, u * u, u * v, v * v};
  if (degree >= 3) t.insert(t.end(), {u * u * u, u * u * v, u * v * v, v * v * v});
  return t;
}

std::optional<GeorefTransform> fit_polynomial(uint8_t degree, std::span<const XY> from, std::span<const XY> to) {
  auto [src, dst] = normalise_points(from, to);
  const size_t n = src.points.size();
  const size_t terms = degree >= 3 ? 10 : 6;
  std::vector<double> a, b;
  a.reserve(n * terms);
  b.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    auto t = polynomial_terms(degree, src.points[i].first, src.points[i].second);
    a.insert(a.end(), t.begin(), t.end());
    b.insert(b.end(), {dst.points[i].first, dst.points[i].second});
  }
  auto x = least_squares(std::move(a), n, terms, std::move(b), 2);
  if (!x) return std::nullopt;
  PolynomialTransform p;
  for (size_t k = 0; k < terms; ++k) {
    p.x_coef.push_back((*x)[k * 2]);
    p.y_coef.push_back((*x)[k * 2 + 1]);
  }
  p.source_cx = src.cx, p.source_cy = src.cy, p.source_scale = src.s;
  p.target_cx = dst.cx, p.target_cy = dst.cy, p.target_scale = dst.s;
  p.degree = degree >= 3 ? 3 : 2;
  return p;
}

std::optional<GeorefTransform> fit_spline(std::span<const XY> from, std::span<const XY> to) {
  auto [src, dst] = normalise_points(from, to);
  const size_t n = src.points.size();
  if (n == 0 || dst.points.size() != n) return std::nullopt;
  const size_t size = n + 3;
  std::vector<double> l(size * size, 0.0), rx(size, 0.0), ry(size, 0.0);
  auto L = [&](size_t i, size_t j) -> double& { return l[i * size + j]; };
  for (size_t i = 0; i < n; ++i) {
    const auto [ui, vi] = src.points[i];
    for (size_t j = 0; j < n; ++j) {
      const double du = ui - src.points[j].first, dv = vi - src.points[j].second;
      L(i, j) = radial(du * du + dv * dv);
    }
    L(i, n) = 1, L(i, n + 1) = ui, L(i, n + 2) = vi;
    L(n, i) = 1, L(n + 1, i) = ui, L(n + 2, i) = vi;
    rx[i] = dst.points[i].first;
    ry[i] = dst.points[i].second;
  }
  double m = 0;
  for (double v : l) m = std::max(m, std::fabs(v));
  if (!std::isnormal(m)) return std::nullopt;
  const auto l0 = l;
  const auto rx0 = rx, ry0 = ry;
  for (size_t c = 0; c < size; ++c) {
    size_t pivot = c;
    for (size_t r = c + 1; r < size; ++r)
      if (std::fabs(L(r, c)) >= std::fabs(L(pivot, c))) pivot = r;
    if (pivot != c) {
      for (size_t k = 0; k < size; ++k) std::swap(L(c, k), L(pivot, k));
      std::swap(rx[c], rx[pivot]);
      std::swap(ry[c], ry[pivot]);
    }
    const double p = L(c, c);
    if (!(std::fabs(p) > 1e-13 * m)) return std::nullopt;
    for (size_t r = c + 1; r < size; ++r) {
      const double f = L(r, c) / p;
      if (f == 0) continue;
      for (size_t k = c; k < size; ++k) L(r, k) -= f * L(c, k);
      rx[r] -= f * rx[c];
      ry[r] -= f * ry[c];
    }
  }
  std::vector<double> wx(size), wy(size);
  for (size_t i = size; i-- > 0;) {
    double sx = rx[i], sy = ry[i];
    for (size_t k = i + 1; k < size; ++k) {
      sx -= L(i, k) * wx[k];
      sy -= L(i, k) * wy[k];
    }
    wx[i] = sx / L(i, i);
    wy[i] = sy / L(i, i);
    if (!std::isfinite(wx[i]) || !std::isfinite(wy[i])) return std::nullopt;
  }
  for (size_t i = 0; i < size; ++i) {
    double sx = 0, sy = 0;
    for (size_t k = 0; k < size; ++k) {
      sx += l0[i * size + k] * wx[k];
      sy += l0[i * size + k] * wy[k];
    }
    if (!std::isfinite(sx) || !std::isfinite(sy) || !(std::fabs(sx - rx0[i]) <= 1e-6) ||
        !(std::fabs(sy - ry0[i]) <= 1e-6))
      return std::nullopt;
  }
  SplineTransform t;
  t.centres = std::move(src.points);
  t.x_weights = std::move(wx);
  t.y_weights = std::move(wy);
  t.source_cx = src.cx, t.source_cy = src.cy, t.source_scale = src.s;
  t.target_cx = dst.cx, t.target_cy = dst.cy, t.target_scale = dst.s;
  return t;
}

std::optional<MatrixTransform> invert_matrix(const MatrixTransform& t) {
  const auto& m = t.m;
  const double det = det3(m);
  if (!std::isnormal(det)) return std::nullopt;
  MatrixTransform r;
  r.m = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
         (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
         (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
  for (double v : r.m)
    if (!std::isfinite(v)) return std::nullopt;
  return r;
}

std::optional<XY> apply_transform(const GeorefTransform& t, double x, double y) {
  std::optional<XY> out;
  if (const auto* mt = std::get_if<MatrixTransform>(&t)) {
    const auto& m = mt->m;
    const double w = m[6] * x + m[7] * y + m[8];
    if (!(std::fabs(w) >= 1e-12)) return std::nullopt;
    out = XY{(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
  } else if (const auto* p = std::get_if<PolynomialTransform>(&t)) {
    const double u = (x - p->source_cx) / p->source_scale, v = (y - p->source_cy) / p->source_scale;
    const auto terms = polynomial_terms(p->degree, u, v);
    double sx = 0, sy = 0;
    for (size_t k = 0; k < std::min(terms.size(), p->x_coef.size()); ++k) sx += p->x_coef[k] * terms[k];
    for (size_t k = 0; k < std::min(terms.size(), p->y_coef.size()); ++k) sy += p->y_coef[k] * terms[k];
    out = XY{p->target_cx + p->target_scale * sx, p->target_cy + p->target_scale * sy};
  } else if (const auto* s = std::get_if<SplineTransform>(&t)) {
    const size_t n = s->centres.size();
    if (s->x_weights.size() < n + 3 || s->y_weights.size() < n + 3) return std::nullopt;
    const double u = (x - s->source_cx) / s->source_scale, v = (y - s->source_cy) / s->source_scale;
    double sx = 0, sy = 0;
    for (size_t i = 0; i < n; ++i) {
      const double du = u - s->centres[i].first, dv = v - s->centres[i].second;
      const double r = radial(du * du + dv * dv);
      sx += s->x_weights[i] * r;
      sy += s->y_weights[i] * r;
    }
    sx += s->x_weights[n] + s->x_weights[n + 1] * u + s->x_weights[n + 2] * v;
    sy += s->y_weights[n] + s->y_weights[n + 1] * u + s->y_weights[n + 2] * v;
    out = XY{s->target_cx + s->target_scale * sx, s->target_cy + s->target_scale * sy};
  }
  if (!out || !std::isfinite(out->first) || !std::isfinite(out->second)) return std::nullopt;
  return out;
}

std::expected<GeorefFit, std::string> fit_transform(TransformKind kind, std::span<const ControlPoint> points) {
  if (points.size() > kMaxPoints) return std::unexpected(fmt::format("a fit takes at most {} control points", kMaxPoints));
  const uint64_t on = uint64_t(std::count_if(points.begin(), points.end(), [](const ControlPoint& p) { return p.on; }));
  if (on < points_needed(kind))
    return std::unexpected(fmt::format("a {} fit needs at least {} points switched on, not {}", kind_name(kind),
                                       points_needed(kind), on));
  std::vector<XY> source, target;
  for (const auto& p : points) {
    if (!p.on) continue;
    if (!std::isfinite(p.column) || !std::isfinite(p.row) || !std::isfinite(p.x) || !std::isfinite(p.y))
      return std::unexpected(std::string("control point coordinates must be finite numbers"));
    source.emplace_back(p.column, -p.row);
    target.emplace_back(p.x, p.y);
  }
  const bool matrix_inverse =
      kind == TransformKind::Similarity || kind == TransformKind::Projective;
  auto forward = fit_kind(kind, source, target, false, std::nullopt);
  auto inverse = forward ? fit_kind(kind, target, source, matrix_inverse, forward) : std::nullopt;
  if (!forward || !inverse)
    return std::unexpected(fmt::format(
        "the points can't fix a {} fit: some sit on top of each other or too many fall on a line", kind_name(kind)));
  return GeorefFit{std::move(*forward), std::move(*inverse), kind};
}

}  // namespace tolvane::analysis::georef
