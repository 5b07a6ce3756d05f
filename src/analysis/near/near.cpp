#include "analysis/near/near.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/near/closest_points.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis::near {

namespace {

constexpr double kDeg = 57.29577951308232;
constexpr double kRad = 0.017453292519943295;
constexpr double kInf = std::numeric_limits<double>::infinity();

double angular_radius(double r) { return (std::max(r, 0.0) * 1.000000001 + 0.001) / 6335439.327293; }

// Orders by distance, NaN last, as the total order of floats puts positive NaN.
void sort_by_distance(std::vector<Hit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    bool an = std::isnan(a.distance), bn = std::isnan(b.distance);
    if (an || bn) return !an && bn;
    return a.distance < b.distance;
  });
}

}  // namespace

NearIndex build_index(const data::Dataset& ds, const std::vector<uint64_t>& positions, bool oriented) {
  NearIndex index;
  const auto& rows = ds.features();
  index.items.reserve(positions.size());
  std::vector<geom::Extent> boxes;
  boxes.reserve(positions.size());
  for (uint64_t p : positions) {
    if (p >= rows.size() || !rows[p].geometry) continue;
    const auto& g = *rows[p].geometry;
    NearItem item;
    item.prepared.geom = geo::to_mercator_geo(g, oriented);
    item.stored = &g;
    item.feature = p;
    item.box = data::geometry::bbox(g);
    boxes.push_back(item.box);
    index.items.push_back(std::move(item));
  }
  index.grid = GridIndex::build(boxes);
  return index;
}

std::optional<geom::Extent> search_window(const geom::Extent& box, double r) {
  if (!(box.min_x <= box.max_x) || !std::isfinite(r) || !(box.min_y <= box.max_y)) return std::nullopt;
  double delta = angular_radius(r);
  double dlat = delta * kDeg;
  double top = std::isnan(std::fabs(box.max_y)) ? std::fabs(box.min_y) : std::max(std::fabs(box.min_y), std::fabs(box.max_y));
  double phi = (top + dlat) * kRad;
  double q = std::sin(std::min(delta / 2, M_PI / 2)) / std::cos(phi);
  if (std::isnan(q) || q >= 1 || phi >= M_PI / 2) return std::nullopt;
  double dlon = 2 * std::asin(q) * kDeg;
  if (box.min_x - dlon < -180 || box.max_x + dlon > 180) return std::nullopt;
  return geom::Extent{box.min_x - dlon, box.min_y - dlat, box.max_x + dlon, box.max_y + dlat};
}

bool box_within_distance(const geom::Extent& query, const geom::Extent& item, double distance) {
  if (!query.is_valid() || !item.is_valid()) return false;
  double delta = angular_radius(distance);
  double u = delta * kDeg;
  double phi = (std::max(std::fabs(query.min_y), std::fabs(query.max_y)) + u) * kRad;
  double q = std::sin(std::min(delta / 2, M_PI / 2)) / std::cos(phi);
  double lat_gap = std::max({query.min_y - item.max_y, item.min_y - query.max_y, 0.0});
  if (u < lat_gap) return false;
  if (phi >= M_PI / 2 || q >= 1 || std::isnan(q)) return true;
  double margin = 2 * std::asin(q) * kDeg;
  double gap = 0;
  if (query.max_x - query.min_x < 360 && item.max_x - item.min_x < 360) {
    gap = kInf;
    for (double k : {-360.0, 0.0, 360.0})
      gap = std::min(gap, std::max({query.min_x - (item.max_x + k), (item.min_x + k) - query.max_x, 0.0}));
  }
  return margin >= gap;
}

std::optional<double> geodesic_distance(const data::Geometry& a, const data::Geometry& b) {
  auto d = closest_distance(a, b);
  if (!d.ok) return std::nullopt;
  return d.metres;
}

std::vector<Hit> search_candidates(const NearIndex& index, const Query& query, double r0, bool shrink, bool skip,
                                   uint64_t skip_feature, DistanceCache& cache) {
  const geom::Extent& qbox = query.box;
  std::vector<uint64_t> candidates;
  if (auto window = search_window(qbox, r0)) {
    candidates = index.grid.query(*window);
  } else {
    candidates.resize(index.items.size());
    for (uint64_t i = 0; i < candidates.size(); ++i) candidates[i] = i;
  }
  const double accept = 1.000000001 * r0 + 1e-6;
  double r = r0;
  std::vector<Hit> out;
  for (uint64_t p : candidates) {
    if (p >= index.items.size()) continue;
    const auto& item = index.items[p];
    if (skip && item.feature == skip_feature) continue;
    if (!box_within_distance(qbox, item.box, r)) continue;
    std::optional<double> d;
    if (auto it = cache.find(p); it != cache.end()) {
      d = it->second;
    } else {
      if (geo::meets(item.prepared, query.planar)) d = 0.0;
      else if (query.stored && item.stored) d = geodesic_distance(*query.stored, *item.stored);
      cache.emplace(p, d);
    }
    if (d && *d <= accept) {
      out.push_back(Hit{p, *d});
      if (shrink) r = std::min(r, *d);
    }
  }
  return out;
}

std::vector<Hit> within_distance(const NearIndex& index, const Query& query, double distance) {
  DistanceCache cache;
  auto hits = search_candidates(index, query, distance, false, false, 0, cache);
  sort_by_distance(hits);
  return hits;
}

std::optional<Hit> find_nearest(const NearIndex& index, const Query& query, bool limit_on, double limit, bool skip,
                                uint64_t skip_feature) {
  const geom::Extent& qbox = query.box;
  DistanceCache cache;
  double r = kInf;
  if (index.grid.cells) r = std::max(std::max(index.grid.cell_width, index.grid.cell_height) * kRad * 6371008.8, 10.0);
  std::vector<Hit> hits;
  bool done = false;
  for (;;) {
    double rr = limit_on ? (std::isnan(limit) ? r : std::min(r, limit)) : r;
    if (!qbox.is_valid() || !std::isfinite(rr) || !search_window(qbox, rr)) break;
    hits = search_candidates(index, query, rr, true, skip, skip_feature, cache);
    if (!hits.empty() || (limit_on && rr >= limit)) {
      done = true;
      break;
    }
    r *= 2;
  }
  if (!done) hits = search_candidates(index, query, limit_on ? limit : kInf, true, skip, skip_feature, cache);
  sort_by_distance(hits);
  if (hits.empty()) return std::nullopt;
  return hits.front();
}

}  // namespace tolvane::analysis::near
