#include "render/map/screen_clip.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::render {

namespace {
constexpr double kR = 6378137.0;
constexpr double kMaxLat = 85.05112878;

template <class F>
data::Geometry map_coords(const data::Geometry& g, F f) {
  auto conv = [&](const data::Point& p) { return f(p.x, p.y); };
  return std::visit(
      [&](const auto& v) -> data::Geometry {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, data::Point>) {
          return conv(v);
        } else if constexpr (std::is_same_v<T, data::MultiPoint>) {
          data::MultiPoint out;
          out.points.reserve(v.points.size());
          for (const auto& p : v.points) out.points.push_back(conv(p));
          return out;
        } else if constexpr (std::is_same_v<T, data::MultiLineString>) {
          data::MultiLineString out;
          out.lines.reserve(v.lines.size());
          for (const auto& l : v.lines) {
            data::Line nl;
            nl.reserve(l.size());
            for (const auto& p : l) nl.push_back(conv(p));
            out.lines.push_back(std::move(nl));
          }
          return out;
        } else {
          data::MultiPolygon out;
          out.polygons.reserve(v.polygons.size());
          for (const auto& poly : v.polygons) {
            data::Polygon np;
            np.reserve(poly.size());
            for (const auto& ring : poly) {
              data::Ring nr;
              nr.reserve(ring.size());
              for (const auto& p : ring) nr.push_back(conv(p));
              np.push_back(std::move(nr));
            }
            out.polygons.push_back(std::move(np));
          }
          return out;
        }
      },
      g);
}
}  // namespace

data::Point lon_lat_to_mercator(double lon, double lat) {
  lat = std::clamp(lat, -kMaxLat, kMaxLat);
  return {lon * 0.017453292519943295 * kR,
          std::log(std::tan(0.7853981633974483 + lat * 0.017453292519943295 * 0.5)) * kR};
}

data::Point mercator_to_lon_lat(double x, double y) {
  return {x / kR * 57.29577951308232,
          (2 * std::atan(std::exp(y / kR)) - 1.5707963267948966) * 57.29577951308232};
}

data::Geometry to_web_mercator(const data::Geometry& g) { return map_coords(g, lon_lat_to_mercator); }

data::Geometry from_web_mercator(const data::Geometry& g) { return map_coords(g, mercator_to_lon_lat); }

std::vector<std::vector<PointF>> clip_line_to_screen(std::span<const data::Point> line,
                                                     const DrawContext& ctx, float width, float height) {
  std::vector<std::vector<PointF>> runs;
  std::vector<PointF> cur;
  auto close = [&] {
    if (cur.size() >= 2) runs.push_back(std::move(cur));
    cur.clear();
  };
  bool have_prev = false;
  double px = 0, py = 0;
  for (const data::Point& p : line) {
    auto sp = screen_point(ctx, p.x, p.y);
    if (!sp || !std::isfinite(sp->first) || !std::isfinite(sp->second)) {
      close();
      have_prev = false;
      continue;
    }
    auto [x, y] = *sp;
    if (have_prev) {
      double dx = x - px, dy = y - py;
      double t0 = 0, t1 = 1;
      const double ps[4] = {-dx, dx, -dy, dy};
      const double qs[4] = {px, width - px, py, height - py};
      bool ok = true;
      for (int k = 0; k < 4 && ok; ++k) {
        if (ps[k] == 0) {
          if (qs[k] < 0) ok = false;
        } else if (ps[k] < 0) {
          t0 = std::max(t0, qs[k] / ps[k]);
        } else {
          t1 = std::min(t1, qs[k] / ps[k]);
        }
      }
      if (ok && t0 > t1) ok = false;
      if (!ok) {
        close();
      } else {
        PointF entry{static_cast<float>(px + t0 * dx), static_cast<float>(py + t0 * dy)};
        PointF exit{static_cast<float>(px + t1 * dx), static_cast<float>(py + t1 * dy)};
        if (cur.empty() || !(cur.back() == entry)) {
          close();
          cur.push_back(entry);
        }
        cur.push_back(exit);
        if (t1 < 1) close();
      }
    }
    have_prev = true;
    px = x;
    py = y;
  }
  close();
  return runs;
}

}  // namespace tolvane::render
