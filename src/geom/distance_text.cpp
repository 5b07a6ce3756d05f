#include "geom/distance_text.hpp"

#include <cmath>
#include <cstdio>

namespace tolvane::geom {
namespace {

// Exact half to the even neighbour on the binary value, as printf does.
std::string decimals(double v, int n) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", n, v);
  return buf;
}

}  // namespace

std::string format_distance(double m) {
  if (!std::isfinite(m)) return "\u2014";
  const double mm = std::round(1000 * m), cm = std::round(100 * m);
  if (m != 0) {
    if (mm == 0) {
      const double t = std::round(10000 * m) / 10;
      if (t != 0) return decimals(t, 1) + " mm";
      return m > 0 ? "< 0.1 mm" : "> -0.1 mm";
    }
    if (std::fabs(mm) < 10) return decimals(mm, 0) + " mm";
    if (std::fabs(cm) < 100) return decimals(cm, 0) + " cm";
  }
  if (std::round(std::fabs(m)) < 1000) return decimals(m, 0) + " m";
  if (std::round(std::fabs(m) / 100) < 1000) return decimals(m / 1000, 1) + " km";
  return decimals(m / 1000, 0) + " km";
}

}  // namespace tolvane::geom
