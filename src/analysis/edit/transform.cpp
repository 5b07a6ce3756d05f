#include "analysis/edit/transform.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::analysis::edit {

namespace {

constexpr double kR = 6378137.0;
constexpr double kMaxLat = 85.05112878;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kPi = 3.14159265358979323846;

struct XY {
  double x, y;
};

XY to_mercator(const data::Point& p) {
  const double lat = std::clamp(p.y, -kMaxLat, kMaxLat);
  return {kR * p.x * kDegToRad, kR * std::log(std::tan(kPi / 4 + lat * kPi / 360))};
}

data::Point from_mercator(XY m) {
  return {(m.x / kR) * kRadToDeg, (2 * std::atan(std::exp(m.y / kR)) - kPi / 2) * kRadToDeg};
}

template <typename F>
data::Geometry map_points(const data::Geometry& g, F&& f) {
  data::Geometry out = g;
  auto each = [&](std::vector<data::Point>& pts) {
    for (auto& p : pts) p = f(p);
  };
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, data::Point>) v = f(v);
        else if constexpr (std::is_same_v<T, data::MultiPoint>) each(v.points);
        else if constexpr (std::is_same_v<T, data::MultiLineString>) {
          for (auto& l : v.lines) each(l);
        } else {
          for (auto& poly : v.polygons)
            for (auto& ring : poly) each(ring);
        }
      },
      out);
  return out;
}

}  // namespace

data::Geometry move_geometry(const data::Geometry& g, double dx, double dy) {
  return map_points(g, [&](const data::Point& p) {
    const double k = 1 / std::max(std::cos(p.y * kDegToRad), 0.01);
    XY m = to_mercator(p);
    return from_mercator({m.x + k * dx, m.y + k * dy});
  });
}

data::Geometry rotate_geometry(const data::Geometry& g, double cx, double cy, double c, double s) {
  return map_points(g, [&](const data::Point& p) {
    XY m = to_mercator(p);
    return from_mercator({cx + c * (m.x - cx) - s * (m.y - cy), cy + s * (m.x - cx) + c * (m.y - cy)});
  });
}

data::Geometry scale_geometry(const data::Geometry& g, double cx, double cy, double f) {
  return map_points(g, [&](const data::Point& p) {
    XY m = to_mercator(p);
    return from_mercator({cx + f * (m.x - cx), cy + f * (m.y - cy)});
  });
}

}  // namespace tolvane::analysis::edit

namespace tolvane::analysis::geometry {

bool coords_within_degrees(const data::Geometry& g, double limit, bool flag) {
  auto check = [&](const data::Point& p) {
    if (!(std::isfinite(p.x) && std::isfinite(p.y) && p.x >= -limit && p.x <= limit && p.y >= -90 && p.y <= 90))
      flag = false;
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, data::Point>) check(v);
        else if constexpr (std::is_same_v<T, data::MultiPoint>) {
          for (const auto& p : v.points) check(p);
        } else if constexpr (std::is_same_v<T, data::MultiLineString>) {
          for (const auto& l : v.lines)
            for (const auto& p : l) check(p);
        } else {
          for (const auto& poly : v.polygons)
            for (const auto& ring : poly)
              for (const auto& p : ring) check(p);
        }
      },
      g);
  return flag;
}

}  // namespace tolvane::analysis::geometry
