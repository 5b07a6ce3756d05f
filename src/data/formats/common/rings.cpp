#include "data/formats/common/rings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace tolvane::data::geometry {
namespace {

constexpr size_t kNestingLimit = 5000;

bool same_point(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }

struct PlacedRing {
  Ring points;
  BBox box;
};

BBox ring_box(const Ring& r) {
  BBox b;
  for (const Point& p : r) {
    if (!std::isnan(p.x)) {
      b.min_x = std::min(b.min_x, p.x);
      b.max_x = std::max(b.max_x, p.x);
    }
    if (!std::isnan(p.y)) {
      b.min_y = std::min(b.min_y, p.y);
      b.max_y = std::max(b.max_y, p.y);
    }
  }
  return b;
}

double shoelace(const Ring& r) {
  double sum = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) sum += r[i].x * r[i + 1].y - r[i].y * r[i + 1].x;
  return std::fabs(sum) / 2;
}

bool contains(const PlacedRing& ring, const Point& p) {
  if (!(p.x >= ring.box.min_x && p.x <= ring.box.max_x && p.y >= ring.box.min_y && p.y <= ring.box.max_y))
    return false;
  bool inside = false;
  const Ring& r = ring.points;
  for (size_t i = 0, n = r.size(); i < n; ++i) {
    const Point& a = r[i];
    const Point& b = r[(i + 1) % n];
    if ((p.y < a.y) != (p.y < b.y) && p.x < (p.y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

}  // namespace

void close_rings(std::vector<Ring>& rings) {
  for (Ring& r : rings)
    if (!r.empty() && !same_point(r.front(), r.back())) r.push_back(r.front());
}

MultiPolygon polygons_from_rings(std::vector<FlaggedRing> rings) {
  MultiPolygon out;
  for (size_t i = 0; i < rings.size(); ++i) {
    if (i == 0 || rings[i].starts_polygon || out.polygons.empty()) {
      out.polygons.push_back(Polygon{std::move(rings[i].points)});
    } else {
      out.polygons.back().push_back(std::move(rings[i].points));
    }
  }
  return out;
}

std::optional<Geometry> polygons_by_containment(std::vector<Ring> rings) {
  std::vector<Ring> kept;
  kept.reserve(rings.size());
  for (Ring& r : rings) {
    if (r.empty()) continue;
    if (!same_point(r.front(), r.back())) r.push_back(r.front());
    if (r.size() <= 3) continue;
    kept.push_back(std::move(r));
  }
  if (kept.empty()) return std::nullopt;
  MultiPolygon out;
  if (kept.size() > kNestingLimit) {
    for (Ring& r : kept) out.polygons.push_back(Polygon{std::move(r)});
    return Geometry{std::move(out)};
  }
  std::vector<double> area(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) area[i] = shoelace(kept[i]);
  std::vector<size_t> order(kept.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // Largest first; total order so a NaN area never breaks the sort.
    auto key = [](double v) {
      int64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
    };
    return key(area[a]) > key(area[b]);
  });

  std::vector<std::vector<PlacedRing>> polygons;
  for (size_t idx : order) {
    PlacedRing ring{std::move(kept[idx]), {}};
    ring.box = ring_box(ring.points);
    Point test = ring.points.front();
    size_t count = 0;
    for (const auto& poly : polygons)
      for (const auto& placed : poly)
        if (contains(placed, test)) ++count;
    if (count % 2 == 1) {
      bool placed = false;
      for (size_t k = polygons.size(); k-- > 0;) {
        if (contains(polygons[k].front(), test)) {
          polygons[k].push_back(std::move(ring));
          placed = true;
          break;
        }
      }
      if (!placed) polygons.push_back({std::move(ring)});
    } else {
      polygons.push_back({std::move(ring)});
    }
  }
  for (auto& poly : polygons) {
    Polygon p;
    for (auto& r : poly) p.push_back(std::move(r.points));
    out.polygons.push_back(std::move(p));
  }
  return Geometry{std::move(out)};
}

}  // namespace tolvane::data::geometry
