// What an observer sees over an elevation raster: the viewshed of every cell
// within a radius, and the samples of one line of sight. Both lower the
// terrain by D² / 16,989,333.33 m over a distance D (an earth of 6,371 km
// and a refraction coefficient of 0.25).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/raster/raster_data.hpp"

namespace tolvane::analysis::rasterops {

inline constexpr double kCurvatureDivisor = 16'989'333.333333332;

// 1 visible, 0 hidden, kResultNodata outside the radius or on no-data targets.
std::expected<std::vector<float>, std::string> viewshed(const data::raster::RasterData& r, size_t band, double lon,
                                                        double lat, double observer_height, double radius);

// The band's value at a point: bilinear between four valid cells, else the
// nearest valid cell, else nothing.
std::optional<double> value_at_lon_lat(const data::raster::RasterData& r, size_t band, double lon, double lat);

struct ProfileSample {
  double lon = 0, lat = 0, distance = 0;
  std::optional<double> value;
  bool seen = false;
};

// Samples spaced evenly along the line (haversine lengths), both ends included.
std::vector<ProfileSample> profile_along_line(const data::raster::RasterData& r, size_t band,
                                              const std::vector<std::pair<double, double>>& vertices,
                                              size_t samples);

struct SightLine {
  bool target_seen = false;
  std::vector<ProfileSample> samples;
};

// Nothing when the observer's point has no value.
std::optional<SightLine> line_of_sight(const data::raster::RasterData& r, size_t band,
                                       std::pair<double, double> from, std::pair<double, double> to,
                                       double observer_height, double target_height, size_t samples);

}  // namespace tolvane::analysis::rasterops
