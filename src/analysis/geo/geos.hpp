// Geometries in Web Mercator metres for the proximity and overlay tools, held
// by the GEOS library: conversion from and to stored longitude/latitude,
// boxes, predicates and memory estimates. Each thread has its own GEOS
// context; a geometry may be read by several threads, a prepared form only
// by the thread that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "analysis/planar/geos.hpp"
#include "data/geometry/geometry.hpp"

namespace tolvane::analysis::geo {

// One GEOS context per thread and one set of owning pointers for all the
// tools: the planar overlay set's.
using planar::context;
using planar::GeomDelete;
using planar::GeomPtr;
using planar::PreparedDelete;
using planar::PreparedPtr;
using planar::Shape;

inline constexpr double kMercatorRadius = planar::kRadius;
inline constexpr double kMercatorMaxLat = planar::kMaxLat;

// The proximity searches' own rounding of the Web Mercator formulas: their
// ties between equally distant features are decided on these exact values.
data::Point to_mercator(const data::Point& p);
data::Point from_mercator(double x, double y);

// The stored geometry in Web Mercator: points, multipoints, multilines and
// multipolygons keep their kind; none when a part cannot be converted.
// With `oriented`, exterior rings run clockwise and holes counter-clockwise.
GeomPtr to_mercator_geo(const data::Geometry& g, bool oriented = false);
// A GEOS geometry in Web Mercator back to longitude/latitude; none when empty.
std::optional<data::Geometry> to_stored(const GEOSGeometry* g);

// The box of the coordinates whose x and y are both finite; empty without one.
geom::Extent bounding_rect(const GEOSGeometry* g);
// An estimate of the heap bytes the geometry holds, saturating.
uint64_t geometry_bytes(const GEOSGeometry* g);

bool is_multipolygon(const GEOSGeometry* g);
bool is_multiline(const GEOSGeometry* g);

// True when the two share at least one point (touching counts); never fails.
bool meets(const Shape& a, const GEOSGeometry* b);
bool meets(const GEOSGeometry* a, const GEOSGeometry* b);
// The library's contains predicate: b lies in a's interior and boundary, touching a's interior.
bool contains(const Shape& a, const GEOSGeometry* b);
bool contains(const GEOSGeometry* a, const GEOSGeometry* b);


// A point of the feature: inside polygons (found in the map plane), else the
// representative point of the data layer.
std::optional<data::Point> feature_point(const data::Geometry& g);

// GEOS intersection of two map-plane geometries, back in longitude/latitude.
std::optional<data::Geometry> intersection(const GEOSGeometry* a, const GEOSGeometry* b);

}  // namespace tolvane::analysis::geo
