#include "analysis/near/rank.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "data/geometry/helpers.hpp"

namespace tolvane::analysis::near {
namespace {

constexpr double kRad = 0.017453292519943295;
constexpr double kR = 6378137;
constexpr double kMaxLat = 85.05112878;

std::pair<double, double> mercator(double lon, double lat) {
  const double phi = std::clamp(lat, -kMaxLat, kMaxLat);
  return {lon * kRad * kR, std::log(std::tan(phi * kRad * 0.5 + 0.7853981633974483)) * kR};
}

data::Point to_mercator(const data::Point& p) {
  auto [x, y] = mercator(p.x, p.y);
  return {x, y};
}

data::Geometry projected(const data::Geometry& g) {
  return std::visit(
      [](const auto& v) -> data::Geometry {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, data::Point>) {
          return to_mercator(v);
        } else if constexpr (std::is_same_v<T, data::MultiPoint>) {
          data::MultiPoint out;
          for (const auto& p : v.points) out.points.push_back(to_mercator(p));
          return out;
        } else if constexpr (std::is_same_v<T, data::MultiLineString>) {
          data::MultiLineString out;
          for (const auto& l : v.lines) {
            data::Line m;
            for (const auto& p : l) m.push_back(to_mercator(p));
            out.lines.push_back(std::move(m));
          }
          return out;
        } else {
          data::MultiPolygon out;
          for (const auto& poly : v.polygons) {
            data::Polygon mp;
            for (const auto& r : poly) {
              data::Ring mr;
              for (const auto& p : r) mr.push_back(to_mercator(p));
              mp.push_back(std::move(mr));
            }
            out.polygons.push_back(std::move(mp));
          }
          return out;
        }
      },
      g);
}

// Squared distance to a segment; NaN results are left to the caller.
double seg2(double px, double py, const data::Point& a, const data::Point& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
  return ex * ex + ey * ey;
}

void chain(const std::vector<data::Point>& pts, double x, double y, double& best) {
  if (pts.size() == 1) {
    const double d = seg2(x, y, pts[0], pts[0]);
    if (d < best) best = d;
    return;
  }
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    const double d = seg2(x, y, pts[i], pts[i + 1]);
    if (d < best) best = d;  // NaN never wins
  }
}

}  // namespace

double mercator_distance(const data::Geometry& g, double x, double y) {
  double best = std::numeric_limits<double>::infinity();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, data::Point>) {
          best = std::min(best, seg2(x, y, v, v));
        } else if constexpr (std::is_same_v<T, data::MultiPoint>) {
          for (const auto& p : v.points) {
            const double d = seg2(x, y, p, p);
            if (d < best) best = d;
          }
        } else if constexpr (std::is_same_v<T, data::MultiLineString>) {
          for (const auto& l : v.lines) chain(l, x, y, best);
        } else {
          for (const auto& poly : v.polygons)
            for (const auto& r : poly) chain(r, x, y, best);
        }
      },
      g);
  return std::sqrt(best);
}

std::vector<std::pair<uint64_t, double>> rank_by_distance(const data::Dataset& ds,
                                                          const std::vector<uint64_t>& positions, double lon,
                                                          double lat, double radius) {
  const auto [X, Y] = mercator(lon, lat);
  const double s = 1 / std::max(std::cos(lat * kRad), 0.01);
  const double d = radius / 111320;
  const auto& features = ds.features();
  std::vector<std::pair<uint64_t, double>> out;
  for (uint64_t pos : positions) {
    if (pos >= features.size() || !features[pos].geometry) continue;
    const data::Geometry& g = *features[pos].geometry;
    const auto box = data::geometry::bbox(g);
    if (lon < box.min_x - s * d || lon > box.max_x + s * d || lat < box.min_y - d || lat > box.max_y + d) continue;
    const data::Geometry m = projected(g);
    const double dist = data::geometry::within_distance(m, X, Y, 0) ? 0.0 : mercator_distance(m, X, Y) / s;
    if (dist <= radius) out.emplace_back(pos, dist);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

}  // namespace tolvane::analysis::near
