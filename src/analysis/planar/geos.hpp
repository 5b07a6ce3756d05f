// Planar geometries in Web Mercator metres held by GEOS, for the overlay,
// buffer and generalisation tools. Each thread has its own GEOS context; a
// geometry may be read by several threads, a prepared form only by the thread
// that made it. Every operation that GEOS refuses on an invalid input is
// retried once on the repaired inputs; what still fails gives a null result.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "data/geometry/geometry.hpp"

typedef struct GEOSGeom_t GEOSGeometry;
typedef struct GEOSPrepGeom_t GEOSPreparedGeometry;
typedef struct GEOSContextHandle_HS* GEOSContextHandle_t;

namespace tolvane::analysis::planar {

GEOSContextHandle_t context();

struct GeomDelete {
  void operator()(GEOSGeometry* g) const;
};
struct PreparedDelete {
  void operator()(const GEOSPreparedGeometry* g) const;
};
using GeomPtr = std::unique_ptr<GEOSGeometry, GeomDelete>;
using PreparedPtr = std::unique_ptr<const GEOSPreparedGeometry, PreparedDelete>;

inline constexpr double kRadius = 6378137.0;
inline constexpr double kMaxLat = 85.05112878;

data::Point to_mercator(const data::Point& p);
data::Point from_mercator(double x, double y);

// The stored geometry in Web Mercator metres, of the matching kind; polygon
// rings are closed, polygons without rings left out. Never null.
GeomPtr to_mercator_geo(const data::Geometry& g);
// Polygons in Web Mercator metres as one multipolygon; with `orient`
// exteriors run counter-clockwise and holes clockwise. Never null.
GeomPtr polygons_to_mercator(const std::vector<data::Polygon>& polygons, bool orient);
// Planar polygons given in metres (no projection) as one multipolygon.
GeomPtr multipolygon_of(const std::vector<data::Polygon>& polygons);

// Plane lines as given (no projection); lines under two points left out.
GeomPtr multiline_of(const std::vector<data::Line>& lines);
// A round-capped, round-joined buffer drawn in steps of π/64; null on failure.
GeomPtr buffer_round(const GEOSGeometry* g, double distance);

// The polygons of a planar result back in degrees; none without a polygon.
std::optional<data::Geometry> from_mercator_multipolygon(const GEOSGeometry* g);
// The lines of a planar result back in degrees, parts under two points dropped.
std::optional<data::Geometry> from_mercator_lines(const GEOSGeometry* g);
// The polygons of a planar result as stored polygons, still in metres.
std::vector<data::Polygon> polygons_of(const GEOSGeometry* g);

GeomPtr clone(const GEOSGeometry* g);
GeomPtr empty_multipolygon();
bool is_empty(const GEOSGeometry* g);
// Box over the finite coordinates; the empty box without one.
geom::Extent bounding_rect(const GEOSGeometry* g);

// Boolean operations; null when the engine fails even on repaired inputs.
GeomPtr unite(std::vector<const GEOSGeometry*> parts);
GeomPtr intersection(const GEOSGeometry* a, const GEOSGeometry* b);
GeomPtr difference(const GEOSGeometry* a, const GEOSGeometry* b);

// A geometry with its prepared form made on first use (by one thread).
struct Shape {
  GeomPtr geom;
  mutable PreparedPtr prepared;
  const GEOSPreparedGeometry* prep() const;
};

bool intersects(const Shape& a, const GEOSGeometry* b);
bool covers(const Shape& a, const GEOSGeometry* b);
// The interiors overlap: they intersect and do not only touch.
bool interiors_meet(const Shape& a, const GEOSGeometry* b);

}  // namespace tolvane::analysis::planar
