// The nearest-feature search: indexed features within a distance on the
// ground, or the single nearest one. Distances are geodesic on the WGS 84
// ellipsoid between the closest points of two features; the grid and a
// window in degrees only narrow down the candidates.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "analysis/geo/geos.hpp"
#include "analysis/grid_index.hpp"
#include "data/dataset.hpp"

namespace tolvane::analysis::near {

struct NearItem {
  geo::Shape prepared;                    // Web Mercator metres
  const data::Geometry* stored = nullptr; // longitude/latitude
  uint64_t feature = 0;                   // position in its dataset
  geom::Extent box;                       // degrees
};

struct NearIndex {
  std::vector<NearItem> items;
  GridIndex grid;
};

// One item per record with a geometry, in the order given; `oriented` brings
// polygon rings to one orientation.
NearIndex build_index(const data::Dataset& ds, const std::vector<uint64_t>& positions, bool oriented = false);

using DistanceCache = std::unordered_map<uint64_t, std::optional<double>>;

struct Hit {
  uint64_t item = 0;
  double distance = 0;
};

std::optional<geom::Extent> search_window(const geom::Extent& box, double r);
// Whether the item box can come within the distance of the query box (degrees, metres).
bool box_within_distance(const geom::Extent& query, const geom::Extent& item, double distance);
// Geodesic metres between the closest points of two stored geometries, or none.
std::optional<double> geodesic_distance(const data::Geometry& a, const data::Geometry& b);

// The query is given stored (degrees, for distances) and prepared (Web
// Mercator, for the meeting test).
struct Query {
  const data::Geometry* stored = nullptr;
  const GEOSGeometry* planar = nullptr;
  geom::Extent box;  // degrees
};

std::vector<Hit> search_candidates(const NearIndex& index, const Query& q, double r0, bool shrink, bool skip,
                                   uint64_t skip_feature, DistanceCache& cache);
// Every item within the distance, nearest first.
std::vector<Hit> within_distance(const NearIndex& index, const Query& q, double distance);
std::optional<Hit> find_nearest(const NearIndex& index, const Query& q, bool limit_on, double limit, bool skip,
                                uint64_t skip_feature);

}  // namespace tolvane::analysis::near
