// Pixel classification by band values: unsupervised k-means, minimum
// distance to class means, and the mean band values inside a polygon that
// supervised classes are built from. Band selections are 0-based.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::data::raster {
struct RasterData;
}

namespace tolvane::analysis::classify {

using Bands = std::span<const std::span<const float>>;

// The cell's value in every band, widened; none when a band is too short, or
// holds a non-finite value or exactly the no-data value (narrowed to 32 bits).
std::optional<std::vector<double>> pixel_vector(Bands bands, std::optional<double> nodata, uint64_t cell);
bool has_pixel_vector(Bands bands, std::optional<double> nodata, uint64_t cell);
// The pixel vector of the i-th of k starting centres: the middle of the i-th
// of k equal slices of `cells`.
std::optional<std::vector<double>> initial_centre(Bands bands, std::optional<double> nodata,
                                                  std::span<const uint64_t> cells, uint64_t k, uint64_t i);

}  // namespace tolvane::analysis::classify

namespace tolvane::analysis::rasterops {

struct TrainingClass {
  float value = 0;
  std::vector<double> mean;
};

// Class numbers 1 … k (k clamped to 2 … 50), ordered by the first band of
// their centres; invalid pixels get the no-data marker.
std::expected<std::vector<float>, std::string> classify_kmeans(const data::raster::RasterData& raster,
                                                               const std::vector<size_t>& bands, uint64_t classes,
                                                               uint64_t iterations);
// The value of the nearest class mean (the earlier class on a tie).
std::expected<std::vector<float>, std::string> classify_min_distance(const data::raster::RasterData& raster,
                                                                     const std::vector<size_t>& bands,
                                                                     const std::vector<TrainingClass>& classes);
// The mean pixel vector of the valid cells whose centres lie inside the
// polygon (longitude/latitude rings, exterior first) and their number.
std::optional<std::pair<std::vector<double>, uint64_t>> polygon_band_means(const data::raster::RasterData& raster,
                                                                           const std::vector<size_t>& bands,
                                                                           const data::Polygon& polygon);

}  // namespace tolvane::analysis::rasterops
