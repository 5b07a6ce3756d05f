#include "map/projection/world.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvane::map::projection {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kRad = 57.29577951308232;

// Rows -1 .. 19: the 19 rows of the table with a mirrored row before and a
// linearly continued row after, for the cubic interpolation.
constexpr std::array<std::array<double, 2>, 21> kRobinson{{
    {0.9986, -0.062}, {1.0, 0.0},      {0.9986, 0.062},  {0.9954, 0.124},  {0.99, 0.186},    {0.9822, 0.248},
    {0.973, 0.31},    {0.96, 0.372},   {0.9427, 0.434},  {0.9216, 0.4958}, {0.8962, 0.5571}, {0.8679, 0.6176},
    {0.835, 0.6769},  {0.7986, 0.7346}, {0.7597, 0.7903}, {0.7186, 0.8435}, {0.6732, 0.8936}, {0.6213, 0.9394},
    {0.5722, 0.9761}, {0.5322, 1.0},   {0.4922, 1.0239},
}};

double catmull_rom(double p0, double p1, double p2, double p3, double t) {
  return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                (3 * p1 - p0 - 3 * p2 + p3) * t * t * t);
}

std::pair<double, double> robinson(double lambda, double phi) {
  double d = std::min(std::fabs(phi) * kRad / 5, 18.0);
  double fi = std::min(std::floor(d), 17.0);
  double t = d - fi;
  int i = std::isfinite(fi) ? static_cast<int>(fi) : 0;
  const auto& p0 = kRobinson[i];
  const auto& p1 = kRobinson[i + 1];
  const auto& p2 = kRobinson[i + 2];
  const auto& p3 = kRobinson[i + 3];
  double X = catmull_rom(p0[0], p1[0], p2[0], p3[0], t);
  double Y = catmull_rom(p0[1], p1[1], p2[1], p3[1], t);
  double sign = std::isnan(phi) ? NAN : (std::signbit(phi) ? -1.0 : 1.0);
  return {0.8487 * X * lambda, 1.3523 * Y * sign};
}

std::pair<double, double> equal_earth(double lambda, double phi) {
  double th = std::asin(std::sin(phi) * 0.8660254037844386);
  double t2 = th * th, t6 = t2 * t2 * t2, t8 = t6 * t2;
  double y = th * (1.340264 + -0.081106 * t2 + 0.000893 * t6 + 0.003796 * t8);
  double x = lambda * 3.4641016151377544 * std::cos(th) / (3 * (1.340264 + -0.243318 * t2 + 0.006251 * t6 + 0.034164 * t8));
  return {x, y};
}

std::pair<double, double> natural_earth(double lambda, double phi) {
  double p2 = phi * phi, p4 = p2 * p2, p6 = p4 * p2;
  double x = lambda * (0.8707 - 0.131979 * p2 + p4 * (-0.013791 + p6 * (0.003971 - 0.001529 * p2)));
  double y = phi * (1.007226 + p2 * (0.015085 + p4 * (-0.044475 + 0.028874 * p2 - 0.005916 * p4)));
  return {x, y};
}

std::pair<double, double> winkel_tripel(double lambda, double phi) {
  double c = std::clamp(std::cos(phi) * std::cos(lambda / 2), -1.0, 1.0);
  double alpha = std::acos(c);
  double s = std::fabs(alpha) < 1e-12 ? 1.0 : std::sin(alpha) / alpha;
  double x = 0.5 * (lambda * 0.6366197723675814 + 2 * std::cos(phi) * std::sin(lambda / 2) / s);
  double y = 0.5 * (phi + std::sin(phi) / s);
  return {x, y};
}

std::pair<double, double> eckert_iv(double lambda, double phi) {
  double k = 3.5707963267948966 * std::sin(phi);
  double th = phi / 2;
  for (int i = 0; i < 30; ++i) {
    double D = 1 + std::cos(2 * th) + 2 * std::cos(th);
    if (std::fabs(D) < 1e-12) break;
    double delta = (th + std::sin(th) * std::cos(th) + 2 * std::sin(th) - k) / D;
    th -= delta;
    if (std::fabs(delta) < 1e-14) break;
  }
  return {0.42223820031577125 * lambda * (1 + std::cos(th)), 1.3265004281770023 * std::sin(th)};
}

}  // namespace

std::pair<double, double> world_forward(WorldProjection p, double lambda, double phi) {
  switch (p) {
    case WorldProjection::Robinson:
      return robinson(lambda, phi);
    case WorldProjection::EqualEarth:
      return equal_earth(lambda, phi);
    case WorldProjection::NaturalEarth:
      return natural_earth(lambda, phi);
    case WorldProjection::WinkelTripel:
      return winkel_tripel(lambda, phi);
    case WorldProjection::EckertIV:
      return eckert_iv(lambda, phi);
  }
  return {NAN, NAN};
}

std::optional<std::pair<double, double>> world_inverse(WorldProjection p, double cm, double radius, double x,
                                                       double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  double ex = x / radius, ey = y / radius;
  double lam = std::clamp(ex / 0.85, -kPi, kPi);
  double phi = std::clamp(ey / 1.2, -kHalfPi, kHalfPi);
  for (int i = 0; i < 40; ++i) {
    auto F = world_forward(p, lam, phi);
    double rx = F.first - ex, ry = F.second - ey;
    if (std::fabs(rx) + std::fabs(ry) < 1e-12) break;
    double hl = lam + 1e-7 > kPi ? -1e-7 : 1e-7;
    double hp = phi + 1e-7 > kHalfPi ? -1e-7 : 1e-7;
    auto U = world_forward(p, lam + hl, phi);
    auto V = world_forward(p, lam, phi + hp);
    double xl = (U.first - F.first) / hl, yl = (U.second - F.second) / hl;
    double xp = (V.first - F.first) / hp, yp = (V.second - F.second) / hp;
    double det = xl * yp - xp * yl;
    if (!std::isfinite(det) || std::fabs(det) < 1e-15) break;
    lam = std::clamp(lam - (yp * rx - xp * ry) / det, -kPi, kPi);
    phi = std::clamp(phi - (xl * ry - yl * rx) / det, -kHalfPi, kHalfPi);
  }
  auto F = world_forward(p, lam, phi);
  if (!(std::fabs(F.first - ex) + std::fabs(F.second - ey) <= 1e-9)) return std::nullopt;
  double lon = std::fmod(lam * kRad + cm + 180, 360.0);
  if (lon < 0) lon += 360;
  return std::pair{lon - 180, phi * kRad};
}

}  // namespace tolvane::map::projection
