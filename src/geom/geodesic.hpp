// Measures of longitude/latitude geometry in metres and square metres: great
// circles on the mean sphere, geodesics on the WGS84 ellipsoid (one shared,
// immutable geodesic built on first use), ring perimeter and area, great-circle
// interpolation and spherical centroids. Angles are degrees, longitude first.
// Nothing fails: unusable input gives NaN or no value.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "geom/extent.hpp"

namespace tolvane::geom {

struct LonLat {
  double lon = 0;
  double lat = 0;
};

struct GeodesicInverse {
  double distance;
  double azimuth1;
  double azimuth2;
};

struct GeodesicDirect {
  double lon;
  double lat;
  double azimuth;
};

// Longitude difference into [-180, 180); non-finite gives 0.
double wrap_degrees(double x);

double haversine_distance(double lon1, double lat1, double lon2, double lat2);
double haversine_path_length(std::span<const LonLat> path);
double geodesic_distance(double lon1, double lat1, double lon2, double lat2);
GeodesicInverse geodesic_inverse(double lon1, double lat1, double lon2, double lat2);
double geodesic_path_length(std::span<const LonLat> path);
GeodesicDirect geodesic_direct(double lon, double lat, double azimuth, double distance);
// The longitude stays continuous with the start across the antimeridian.
LonLat geodesic_destination(double lon, double lat, double bearing, double distance);
LonLat offset_point(LonLat from, double east, double north);
LonLat great_circle_interpolate(double lon1, double lat1, double lon2, double lat2, double t);
std::optional<LonLat> spherical_centroid(std::span<const LonLat> points);

struct RingMeasure {
  double perimeter;
  double area;
};
// Open or closed rings; orientation never matters.
RingMeasure ring_area_and_length(std::span<const LonLat> ring);

Extent lonlat_extent_to_mercator(const Extent& e);

}  // namespace tolvane::geom
