// Free helpers over an immutable Geometry: point in polygon (even-odd), the
// representative (label) point, exact box and distance hit tests, vertex
// counting, addressing and editing (edits return a new geometry), and
// geodesic measures of longitude/latitude geometry. None allocates on the
// hit-test paths; none fails except delete_vertex, which says why.
#pragma once

#include <bitset>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "data/geometry/geometry.hpp"

namespace tolvane::data::geometry {

struct VertexRef {
  uint64_t part = 0;
  uint64_t ring = 0;
  uint64_t index = 0;
  friend bool operator==(const VertexRef&, const VertexRef&) = default;
};

enum class MeasureKind : uint8_t { Area, Perimeter, Length };

// 65 sample columns of one scan line.
using ScanMask = std::bitset<65>;

bool polygon_contains(const Polygon& rings, double x, double y);
// True when every coordinate of the geometry is finite.
bool all_finite(const Geometry& g);
std::optional<Point> representative_point(const Geometry& g);
bool intersects_box(const Geometry& g, const BBox& box);
bool within_distance(const Geometry& g, double x, double y, double radius);
uint64_t vertex_count(const Geometry& g);
// Every vector of the geometry shrunk to its size (memory is often counted by
// capacity, which must not depend on how a reader grew them).
void fit_capacity(Geometry& g);
std::optional<double> geodesic_measure(const Geometry& g, MeasureKind kind);

std::optional<Point> vertex_at(const Geometry& g, const VertexRef& v);
std::optional<Geometry> move_vertex(const Geometry& g, const VertexRef& v, double x, double y);
std::optional<Geometry> insert_vertex(const Geometry& g, const VertexRef& v, double x, double y);
std::expected<Geometry, std::string> delete_vertex(const Geometry& g, const VertexRef& v);

// The polygon read by the seam rule of geom/seam.hpp as a planar polygon in
// continuous longitudes (a ring round a pole closed through it, holes moved
// next to their exterior); nothing when the rule changes nothing.
std::optional<Polygon> seam_planar_polygon(const Polygon& polygon);

// Area centroid of a ring; the mean of its points when the area is ~0.
std::optional<Point> ring_centroid(const Ring& ring);
// Columns x_j = min_x + j * width / 64 (j = 0..64) inside the ring on line y.
ScanMask scanline_inside_mask(const Ring& ring, double y, const BBox& box);

}  // namespace tolvane::data::geometry
