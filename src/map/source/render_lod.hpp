// Vertex thinning for levels of detail: vertices closer than a tolerance
// (Manhattan distance) to the last kept one are dropped; rings never drop
// below four points; non-finite points are kept. Budgets are counted from
// reserved capacity with saturating sums and abandoned as soon as exceeded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "data/geometry/geometry.hpp"
#include "geom/extent.hpp"

namespace tolvane::map {
class MapProjection;
}

namespace tolvane::map::render_lod {

using data::Feature;
using data::Geometry;
using data::Line;
using data::Ring;

struct DetailLevel {
  std::vector<std::optional<Geometry>> geometries;  // Web Mercator metres
  std::vector<geom::Extent> boxes;                   // per feature, Web Mercator
  uint64_t key = 0;
  uint64_t bytes = 0;
  int32_t level = 0;
  bool force = false;
};

Line thin_line(const Line& line, double tolerance);
Ring thin_ring(const Ring& ring, double tolerance);
Line thin_line_degrees(const Line& line, double tolerance_metres);
Ring thin_ring_degrees(const Ring& ring, double tolerance_metres);
Geometry thin_geometry(const Geometry& g, double tolerance);
Geometry thin_and_project(const Geometry& lon_lat, const MapProjection* projection, double tolerance);

// Byte estimate of one geometry as the view budget counts it.
uint64_t geometry_bytes(const Geometry& g);

std::optional<std::vector<std::optional<Geometry>>> thin_geometries(const std::vector<std::optional<Geometry>>& view,
                                                                    double tolerance, uint64_t budget);
std::optional<std::vector<std::optional<Geometry>>> thin_features_to_mercator(const std::vector<Feature>& features,
                                                                              int32_t level, uint64_t budget);
// The layer's features thinned at 2^level metres for drawing in Web Mercator,
// each line and ring cut at the antimeridian first so that nothing crossing
// it spans the whole map; none when the copy would not fit the budget.
std::optional<std::vector<std::optional<Geometry>>> thin_features(const std::vector<Feature>& features, int32_t level,
                                                                   uint64_t budget);

// A thinned copy of a source's features with one box per feature, fit for
// drawing without a map projection. None when it is not worth it (the flag
// clear and at most 200,000 line and ring vertices, or more than 3/4 of the
// vertices kept) or does not fit the budget (boxes included).
struct SourcePiece {
  std::vector<std::optional<Geometry>> geometries;
  std::vector<geom::Extent> bounds;
  uint64_t bytes = 0;
};
std::optional<SourcePiece> source_piece(const std::vector<Feature>& features, int32_t level, uint64_t budget,
                                        bool flag);
// The bytes source_piece would hold, or none where it gives none, worked out
// without building the copy; a caller then thins each feature as it draws it.
std::optional<uint64_t> measure_source_piece(const std::vector<Feature>& features, int32_t level, uint64_t budget,
                                             bool flag);
// One feature's geometry in a source piece (none without a geometry).
std::optional<Geometry> piece_geometry(const Feature& f, int32_t level);

std::optional<DetailLevel> build_level(const std::vector<Feature>& features, uint64_t key, int32_t level,
                                       uint64_t budget, bool force);

// Cuts a loaded view sample to the view memory budget and fits every row to
// the kept field count; `complete` is cleared when rows were dropped. Fails,
// leaving the sample untouched, when one row alone exceeds the budget.
std::optional<std::string> fit_rows_to_budget(std::optional<size_t> field_count, uint64_t budget,
                                              std::vector<Feature>& rows, bool& complete);

}  // namespace tolvane::map::render_lod
