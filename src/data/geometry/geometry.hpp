// The one geometry value of the data layer. Single lines and polygons are
// multi-geometries with one part; the first ring of a polygon is its exterior.
// Only x and y are kept: readers drop Z and M and say so in a note.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "geom/extent.hpp"

namespace tolvane::data {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

using Line = std::vector<Point>;
using Ring = std::vector<Point>;
using Polygon = std::vector<Ring>;

struct MultiPoint {
  std::vector<Point> points;
  friend bool operator==(const MultiPoint&, const MultiPoint&) = default;
};
struct MultiLineString {
  std::vector<Line> lines;
  friend bool operator==(const MultiLineString&, const MultiLineString&) = default;
};
struct MultiPolygon {
  std::vector<Polygon> polygons;
  friend bool operator==(const MultiPolygon&, const MultiPolygon&) = default;
};

// Variant order is the serialised order: Point, MultiPoint, MultiLineString, MultiPolygon.
using Geometry = std::variant<Point, MultiPoint, MultiLineString, MultiPolygon>;

using BBox = geom::Extent;

namespace geometry {

// Box over the finite coordinates only; the empty box when there are none.
BBox bbox(const Geometry& g);

// True with no filter; false when either box is invalid; else edge-inclusive overlap.
bool bbox_intersects(const Geometry& g, const std::optional<BBox>& filter);

}  // namespace geometry
}  // namespace tolvane::data
